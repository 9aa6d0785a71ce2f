#include "tests/plugin/plugin_test.h"
