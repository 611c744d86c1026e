#pragma once
// The worksheet's record editors (kept under this name for its includers).
#include "hzn/ui/record_editors.h"
