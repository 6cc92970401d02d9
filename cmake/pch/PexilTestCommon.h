// What every test program pulls in, on top of the common headers.
#pragma once

#include "PexilCommon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
