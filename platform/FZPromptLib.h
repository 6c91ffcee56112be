// Stand-in for the host's prompt and settings library: the settings record
// and the printf-style prompt function that the image manager calls.
//
// It is built as its own small shared library, as the host's is, so the image
// library only imports these calls. Tests redirect the prompt output with
// fzSetPromptSink to check messages byte for byte.
#ifndef FZ_PROMPT_LIB_H
#define FZ_PROMPT_LIB_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#  if defined(FZ_PROMPT_BUILD)
#    define FZ_PROMPT_API __declspec(dllexport)
#  else
#    define FZ_PROMPT_API __declspec(dllimport)
#  endif
#else
#  define FZ_PROMPT_API __attribute__((visibility("default")))
#endif

/// The system settings record. Only `verbosity`, its third 32-bit word, is
/// read by the image library; the first two words belong to the host.
struct FZ_SYSTEM_SETTING {
    std::int32_t reserved[2];
    std::int32_t verbosity;
};

/// Receives each formatted prompt text.
typedef void (*FZPromptSink)(const char* text, std::size_t length, void* context);

extern "C" {

/// The process's settings record; always valid. `verbosity` starts at 0.
FZ_PROMPT_API FZ_SYSTEM_SETTING* fzSystemSetting();

/// Formats like printf and hands the text to the sink (standard output by
/// default). Returns the number of bytes formatted, or -1 on a format error.
FZ_PROMPT_API int fzPrompt(const char* format, ...);

/// Sends later prompts to `sink`; a null sink restores standard output.
FZ_PROMPT_API void fzSetPromptSink(FZPromptSink sink, void* context);
}

#endif
