// Test helper: the prompt settings' verbosity, set for a scope.
#ifndef FZ_TEST_PROMPT_VERBOSITY_H
#define FZ_TEST_PROMPT_VERBOSITY_H

#include "FZPromptLib.h"

namespace fztest {

/// Sets the prompt settings' verbosity for the object's life.
class Verbosity {
public:
    explicit Verbosity(int level) : saved(fzSystemSetting()->verbosity)
    {
        fzSystemSetting()->verbosity = level;
    }
    ~Verbosity() { fzSystemSetting()->verbosity = saved; }
    Verbosity(const Verbosity&) = delete;
    Verbosity& operator=(const Verbosity&) = delete;

private:
    int saved;
};

}  // namespace fztest

#endif
