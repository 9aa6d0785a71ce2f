// The plug-in's own tables and constants against the documented contract, word for word: the
// clients of the plug-in read the contract, the host reads these tables, and the two must agree.
#include "contract/contract.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "classes/class_records.h"
#include "classes/stream_data.h"
#include "functions/global_methods.h"

namespace kwz {
namespace {

namespace contract = kwzcontract;

const ClassDefinition* const kRecords[] = {&gZLibCompressClass, &gGZipFileClass,
                                           &gZLibDecompressClass};

void ExpectProperty(const PropertyDefinition& row, const contract::PropertyRow& want) {
  SCOPED_TRACE(want.name);
  EXPECT_STREQ(row.name, want.name);
  EXPECT_STREQ(row.typeName, want.type);
  EXPECT_EQ(row.getter == kDirectField, want.direct);
  if (want.direct) {
    EXPECT_EQ(row.setter, kDirectField);
    EXPECT_EQ(row.parameter, contract::Offset(want));
  } else {
    EXPECT_EQ(row.setter != kReadOnly, want.writable);
  }
}

TEST(ContractTest, ClassTablesAreTheContractsRowsInOrder) {
  ASSERT_EQ(std::size(kRecords), std::size(contract::kClasses));
  for (std::size_t c = 0; c < std::size(kRecords); ++c) {
    const ClassDefinition& record = *kRecords[c];
    const contract::ClassContract& want = contract::kClasses[c];
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(record.name, want.name);
    EXPECT_EQ(record.version, contract::kInterfaceVersion);
    EXPECT_EQ(record.dataSize, contract::DataSize(want));
    // Registration may have pointed `methods` at a compact copy; none has run here.
    const auto* methods = static_cast<const MethodDefinition*>(record.methods);
    ASSERT_EQ(record.methodCount, want.methodCount);
    for (std::size_t m = 0; m < want.methodCount; ++m) {
      EXPECT_STREQ(methods[m].declaration, want.declarations[m]);
    }
    ASSERT_EQ(record.propertyCount, want.propertyCount);
    for (std::size_t p = 0; p < want.propertyCount; ++p) {
      ExpectProperty(record.properties[p], want.properties[p]);
    }
  }
}

TEST(ContractTest, GlobalMethodsAndCapacitiesAreTheContracts) {
  ASSERT_EQ(std::size(gGlobalMethods), std::size(contract::kGlobalDeclarations));
  for (std::size_t i = 0; i < std::size(gGlobalMethods); ++i) {
    EXPECT_STREQ(gGlobalMethods[i].declaration, contract::kGlobalDeclarations[i]);
  }
  EXPECT_EQ(kStreamInputCapacity, contract::kInputCapacity);
  EXPECT_EQ(kStreamOutputCapacity, contract::kOutputCapacity);
  EXPECT_EQ(kPluginInterfaceVersion, contract::kInterfaceVersion);
}

}  // namespace
}  // namespace kwz
