#include "client/payload.h"
