// The floor of quillet's start-up (bench/startup.sh): a program that does
// nothing, linked as quillet is (the C++ runtime linked in, libcrypt and
// libc shared, PIE, symbols bound at start, relocations read-only). The
// call that is never made keeps libcrypt among the libraries loaded.
#include <crypt.h>

int main(int argc, char** argv) {
    return argc > 99 && crypt_checksalt(argv[0]) == CRYPT_SALT_OK ? 1 : 0;
}
