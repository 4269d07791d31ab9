// A unit of the highest layer.
#pragma once

#include "base/bottom.hpp"
