// Placeholder until the class lands: registers the name only.
#include "classes/class_records.h"

namespace kwz {

ClassDefinition gZLibDecompressClass = {kPluginInterfaceVersion, "ZLibDecompressKWZ", 0, 0, 0, 0, 0, nullptr, 0, nullptr, 0, {}, kClassFlags, {}};

}  // namespace kwz
