// A GDAL configuration option set on the calling thread for one scope.
#ifndef FZ_THREAD_CONFIG_OPTION_H
#define FZ_THREAD_CONFIG_OPTION_H

#include <string>

namespace fz {

/// Sets a GDAL configuration option on the calling thread alone on
/// construction (CPLSetThreadLocalConfigOption, which takes precedence over
/// the process-wide value) and puts back what the thread had before on
/// destruction. Other threads and the process-wide value are not touched.
class ThreadConfigOption {
public:
    ThreadConfigOption(const char* key, const char* value);
    ~ThreadConfigOption();
    ThreadConfigOption(const ThreadConfigOption&) = delete;
    ThreadConfigOption& operator=(const ThreadConfigOption&) = delete;

private:
    const char* key;
    bool hadValue = false;
    std::string previous;
};

}  // namespace fz

#endif
