// Hostile calls on every member of every class and on every global method, found from what the
// plug-in registered rather than from a list here, so that a new member is swept as soon as it is
// declared: nil for each string, memory block and folder item argument in turn and for all of them
// at once, the integer edges in each integer argument, and the integer edges written into each
// direct field before every member is called. The process must survive, the host must see no
// contract broken and no string lost. What each member answers is checked in its class's own
// tests, which hold the hostile cases of that class among the rest.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/plugin/plugin_test.h"

namespace kwztest {
namespace {

using refhost::ClassInfo;
using refhost::FolderItemRef;
using refhost::MemoryBlockRef;
using refhost::MethodInfo;
using refhost::ObjectRef;
using refhost::StringRef;
using refhost::ValueType;

constexpr std::string_view kBlock = "0123456789abcdef";

bool Nilable(ValueType type) {
  return type == ValueType::kString || type == ValueType::kMemoryBlock ||
         type == ValueType::kFolderItem;
}

class BadInputTest : public PluginTest {
 protected:
  // The arguments of one call and the host values they stand for, which live as long as it.
  struct Arguments {
    std::vector<StringRef> strings;
    std::vector<MemoryBlockRef> blocks;
    std::vector<FolderItemRef> items;
    std::vector<kwz::HostWord> words;
  };

  // An argument of `type` that is no trouble in itself: plain text, a small block, the integer 1,
  // a file in a folder that does not exist (an object whose file opened would lose it when its
  // Handle is written over). `nil` gives the nil of a string, block or item instead.
  void Add(Arguments& args, ValueType type, bool nil, std::int32_t integer = 1) {
    switch (type) {
      case ValueType::kString:
        args.strings.push_back(nil ? StringRef() : Str("abc"));
        args.words.push_back(reinterpret_cast<kwz::HostWord>(args.strings.back().get()));
        return;
      case ValueType::kMemoryBlock:
        args.blocks.push_back(nil ? MemoryBlockRef() : host().MemoryBlock(kBlock));
        args.words.push_back(reinterpret_cast<kwz::HostWord>(args.blocks.back().get()));
        return;
      case ValueType::kFolderItem:
        args.items.push_back(nil ? FolderItemRef()
                                 : host().FolderItem((folder_ / "missing" / "swept.gz").string()));
        args.words.push_back(reinterpret_cast<kwz::HostWord>(args.items.back().get()));
        return;
      default:
        args.words.push_back(static_cast<kwz::HostWord>(static_cast<std::intptr_t>(integer)));
        return;
    }
  }

  // `method` with nil where `nil` says and `integer` in the parameter at `integerAt`.
  void Call(const MethodInfo& method, ObjectRef* object, const std::vector<bool>& nil,
            std::size_t integerAt = SIZE_MAX, std::int32_t integer = 1) {
    const std::vector<ValueType>& params = method.declaration.params;
    Arguments args;
    for (std::size_t i = 0; i < params.size(); ++i) {
      Add(args, params[i], nil[i], i == integerAt ? integer : 1);
    }
    host().CallDeclared(method, object != nullptr ? object->get() : nullptr, args.words);
    ++calls_;
    EXPECT_EQ(host().UnreleasedPluginStrings(), 0u);
  }

  // Every hostile call of `method`, each on a new object of `owner` for a member.
  void Sweep(const MethodInfo& method, const ClassInfo* owner) {
    SCOPED_TRACE((owner != nullptr ? owner->name + "." : std::string()) + method.declarationText);
    const std::vector<ValueType>& params = method.declaration.params;
    const std::vector<bool> none(params.size(), false);
    const auto call = [&](const std::vector<bool>& nil, std::size_t at, std::int32_t integer) {
      if (owner == nullptr) return Call(method, nullptr, nil, at, integer);
      ObjectRef object = host().NewObject(owner->name);
      Call(method, &object, nil, at, integer);
    };
    std::vector<bool> all = none;
    bool anyNilable = false;
    bool afterBlock = false;
    for (std::size_t i = 0; i < params.size(); ++i) {
      afterBlock = afterBlock || params[i] == ValueType::kMemoryBlock;
      if (Nilable(params[i])) {
        std::vector<bool> one = none;
        one[i] = true;
        all[i] = true;
        anyNilable = true;
        SCOPED_TRACE(testing::Message() << "nil argument " << i + 1);
        call(one, SIZE_MAX, 1);
      } else if (params[i] == ValueType::kInteger) {
        for (const std::int32_t edge : kIntegerEdges) {
          // The host never tells a block's size, so a range past its end is the program's to
          // avoid (the plug-in reads what it is told to): an offset or length stays inside.
          if (afterBlock && edge > static_cast<std::int32_t>(kBlock.size()) - 1) continue;
          SCOPED_TRACE(testing::Message() << "argument " << i + 1 << " = " << edge);
          call(none, i, edge);
        }
      }
    }
    if (anyNilable) {
      SCOPED_TRACE("every argument nil");
      call(all, SIZE_MAX, 1);
      ++nilSweeps_;
    }
  }

  TempFolder folder_{"bad-input"};
  int calls_ = 0;
  int nilSweeps_ = 0;
};

TEST_F(BadInputTest, EveryGlobalMethodAndMemberSurvivesNilsAndIntegerEdges) {
  for (const MethodInfo& method : host().GlobalMethods()) Sweep(method, nullptr);
  for (const ClassInfo& info : host().Classes()) {
    for (const MethodInfo& method : info.methods) Sweep(method, &info);
  }
  EXPECT_GT(nilSweeps_, 0) << "the plug-in registered no member that takes a nil";
  EXPECT_GT(calls_, 0);
}

// Whatever a program writes into a field the host reads and writes directly (an error code, a
// counter, a file's id), every member afterwards answers without harm.
TEST_F(BadInputTest, EveryMemberSurvivesAnyValueInTheDirectFields) {
  int fields = 0;
  for (const ClassInfo& info : host().Classes()) {
    for (const refhost::PropertyInfo& field : info.properties) {
      if (!field.direct()) continue;
      ++fields;
      for (const std::int32_t value : kIntegerEdges) {
        SCOPED_TRACE(testing::Message() << info.name << "." << field.name << " = " << value);
        ObjectRef object = host().NewObject(info.name);
        object.Set(field.name, value);
        for (const MethodInfo& method : info.methods) {
          SCOPED_TRACE(method.declarationText);
          Call(method, &object, std::vector<bool>(method.declaration.params.size(), false));
          object.Set(field.name, value);
        }
      }
    }
  }
  EXPECT_GT(fields, 0);
}

}  // namespace
}  // namespace kwztest
