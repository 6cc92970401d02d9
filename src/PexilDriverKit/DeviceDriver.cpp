#include "PexilDriverKit/DeviceDriver.h"

// The driver contract has no defaults of its own; this unit checks that the header stands alone.
