// Loaded with LD_PRELOAD into a run of the program: crypt_rn hands the
// library the setting in $REFUSING_CRYPT_SETTING (default "!!", which it
// refuses) instead of the program's, so that the run meets a library that
// does not give the hash it asked for. With $REFUSING_CRYPT_RESULT set,
// crypt_rn gives that text instead, as a library that goes wrong might.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

extern "C" char* crypt_rn(const char* phrase, const char* setting, void* data, int size) {
    using CryptRn = char* (*)(const char*, const char*, void*, int);
    static const auto real = reinterpret_cast<CryptRn>(::dlsym(RTLD_NEXT, "crypt_rn"));
    const char* forged = std::getenv("REFUSING_CRYPT_RESULT");
    if (forged != nullptr && size > 0 && std::strlen(forged) < static_cast<std::size_t>(size)) {
        return static_cast<char*>(std::memcpy(data, forged, std::strlen(forged) + 1));
    }
    const char* replaced = std::getenv("REFUSING_CRYPT_SETTING");
    (void)setting;
    return real(phrase, replaced != nullptr ? replaced : "!!", data, size);
}
