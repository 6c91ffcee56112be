// Export macro of FZImageOperatorLib.
//
// The library is built with hidden default visibility; only what carries
// FZ_API is visible to callers. On Windows the same macro switches between
// dllexport (building the library) and dllimport (using it).
//
// The original Windows build was an MFC extension module whose entry point
// initialised MFC at process attach; a Linux shared library needs no entry
// point, so none is provided.
#ifndef FZ_EXPORT_H
#define FZ_EXPORT_H

#if defined(_WIN32)
#  if defined(FZ_IMAGE_OPERATOR_BUILD)
#    define FZ_API __declspec(dllexport)
#  else
#    define FZ_API __declspec(dllimport)
#  endif
#else
#  define FZ_API __attribute__((visibility("default")))
#endif

#endif
