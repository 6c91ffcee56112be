/*
 * Keeps one settings record and one prompt sink for the whole process. fzPrompt formats the
 * complete text in memory before it calls the sink, so a sink gets each prompt in one piece.
 */
#include "FZPromptLib.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace fz {
namespace {

FZ_SYSTEM_SETTING settings = {{0, 0}, 0};
FZPromptSink currentSink = nullptr;
void* currentContext = nullptr;

void writeToStdout(const char* text, std::size_t length, void*)
{
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}

}  // namespace
}  // namespace fz

extern "C" {

FZ_SYSTEM_SETTING* fzSystemSetting() { return &fz::settings; }

int fzPrompt(const char* format, ...)
{
    if (format == nullptr)
        return -1;
    va_list args;
    va_start(args, format);
    va_list sizing;
    // The measuring pass uses up its argument list, so it works on a copy and the second pass
    // still has the original.
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length < 0) {
        va_end(args);
        return -1;
    }
    // The extra byte takes vsnprintf's terminator and is cut off again below.
    std::string text(std::size_t(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    text.resize(std::size_t(length));

    FZPromptSink sink = fz::currentSink != nullptr ? fz::currentSink : fz::writeToStdout;
    sink(text.data(), text.size(), fz::currentContext);
    return length;
}

void fzSetPromptSink(FZPromptSink sink, void* context)
{
    fz::currentSink = sink;
    fz::currentContext = context;
}
}
