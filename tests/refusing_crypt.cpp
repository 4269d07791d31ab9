// Loaded with LD_PRELOAD into a run of the program: crypt_rn hands the
// library the setting in $REFUSING_CRYPT_SETTING (default "!!", which it
// refuses) instead of the program's, so that the run meets a library that
// does not give the hash it asked for.
#include <dlfcn.h>

#include <cstdlib>

extern "C" char* crypt_rn(const char* phrase, const char* setting, void* data, int size) {
    using CryptRn = char* (*)(const char*, const char*, void*, int);
    static const auto real = reinterpret_cast<CryptRn>(::dlsym(RTLD_NEXT, "crypt_rn"));
    const char* replaced = std::getenv("REFUSING_CRYPT_SETTING");
    (void)setting;
    return real(phrase, replaced != nullptr ? replaced : "!!", data, size);
}
