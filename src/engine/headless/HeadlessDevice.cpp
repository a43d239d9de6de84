#include "engine/headless/HeadlessDevice.h"
