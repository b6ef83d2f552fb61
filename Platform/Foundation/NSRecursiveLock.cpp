#include "Platform/Foundation/NSRecursiveLock.h"
