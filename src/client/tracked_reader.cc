#include "client/tracked_reader.h"
