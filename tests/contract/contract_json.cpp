// Prints the documented contract, as a 32-bit host sees it, in the shape of `kwzhost info --json`,
// so that the tool's golden record is checked against the same contract as every other client.
#include <cstdio>
#include <iterator>

#include "contract/contract.h"

namespace {

using kwzcontract::ClassContract;
using kwzcontract::PropertyRow;

// The contract's texts hold no quote, backslash or control character: plain quoting is JSON.
void Quoted(const char* text) { std::printf("\"%s\"", text); }

void Declarations(const char* const* declarations, std::size_t count) {
  std::printf("[");
  for (std::size_t i = 0; i < count; ++i) {
    std::printf(i == 0 ? "" : ", ");
    Quoted(declarations[i]);
  }
  std::printf("]");
}

void Property(const PropertyRow& p) {
  std::printf("{\"name\": ");
  Quoted(p.name);
  std::printf(", \"type\": ");
  Quoted(p.type);
  if (p.direct) {
    std::printf(", \"getter\": \"direct\", \"setter\": \"direct\", \"offset\": %u}",
                static_cast<unsigned>(p.offset32));
  } else {
    std::printf(", \"getter\": \"function\", \"setter\": \"%s\"}",
                p.writable ? "function" : "none");
  }
}

void Class(const ClassContract& c) {
  std::printf("{\"name\": ");
  Quoted(c.name);
  std::printf(", \"dataSize\": %u, \"properties\": [", static_cast<unsigned>(c.dataSize32));
  for (std::size_t i = 0; i < c.propertyCount; ++i) {
    std::printf(i == 0 ? "" : ", ");
    Property(c.properties[i]);
  }
  std::printf("], \"methods\": ");
  Declarations(c.declarations, c.methodCount);
  std::printf("}");
}

}  // namespace

int main() {
  std::printf("{\"interfaceVersion\": %u, \"classes\": [",
              static_cast<unsigned>(kwzcontract::kInterfaceVersion));
  for (std::size_t i = 0; i < std::size(kwzcontract::kClasses); ++i) {
    std::printf(i == 0 ? "" : ", ");
    Class(kwzcontract::kClasses[i]);
  }
  std::printf("], \"globalMethods\": ");
  Declarations(kwzcontract::kGlobalDeclarations, std::size(kwzcontract::kGlobalDeclarations));
  std::printf("}\n");
  return 0;
}
