/*
 * Saves a thread's GDAL option, sets it, and restores it at scope end.
 */
#include "platform/ThreadConfigOption.h"

#include <cpl_conv.h>

namespace fz {

// Only the pointer is kept, so the key string must outlive this object.
ThreadConfigOption::ThreadConfigOption(const char* optionKey, const char* value)
    : key(optionKey)
{
    const char* before = CPLGetThreadLocalConfigOption(key, nullptr);
    hadValue = before != nullptr;
    if (hadValue)
        previous = before;
    CPLSetThreadLocalConfigOption(key, value);
}

ThreadConfigOption::~ThreadConfigOption()
{
    CPLSetThreadLocalConfigOption(key, hadValue ? previous.c_str() : nullptr);
}

}  // namespace fz
