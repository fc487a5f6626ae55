#pragma once

#include "common/escaping.h"
