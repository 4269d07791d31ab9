/*
 * Prints one of two fixed texts, the usage summary or the program name with its version, and gives
 * status 0 for the run. Both functions hand one whole string to to_standard_output, which throws a
 * Failure when the text cannot be written, so neither has an error status of its own. The version
 * is joined into its string by the compiler, and the build stops with an error when
 * QUILLET_VERSION is not defined.
 */
#include "cli/help.hpp"

#include "base/io.hpp"

#ifndef QUILLET_VERSION
#error "QUILLET_VERSION comes from the build (CMakeLists.txt)"
#endif

namespace quillet {

int help() {
    // The adjacent literals join into one string, so a line of the output ends only where its
    // literal has "\n"; leaving one out runs two lines together. Nothing here is derived from the
    // code that reads the options: a new option, another cost range or another class name must be
    // written here by hand as well. The descriptions start after 17 characters. "--method=NAME"
    // takes 2 + 13 and two spaces, while "--ldif-class=C" takes 2 + 14 and one, so a longer option
    // word would push its description out of the column.
    to_standard_output(
        "Usage: quillet [-c] passwordfile username\n"
        "The -c flag creates a new file.\n"
        "\n"
        "Forms (FILE is the passwordfile, USER the username):\n"
        "  quillet [-c] FILE USER\n"
        "  quillet [--method=NAME] [--cost=N] [--stdin] [--quiet] [--in-place] [-c]\n"
        "          [--] FILE USER\n"
        "  quillet --verify [--stdin] [--quiet] [--] FILE USER\n"
        "  quillet --verify --rehash [--method=NAME] [--cost=N] [--stdin] [--quiet]\n"
        "          [--in-place] [--] FILE USER\n"
        "  quillet --delete [--quiet] [--in-place] [--] FILE USER\n"
        "  quillet --lock | --unlock [--quiet] [--in-place] [--] FILE USER\n"
        "  quillet --batch [--method=NAME] [--cost=N] [--quiet] [--in-place] [-c]\n"
        "          [--] FILE LIST\n"
        "  quillet --batch --hashed [--quiet] [--in-place] [-c] [--] FILE LIST\n"
        "  quillet --batch --ldif [--skip-other] [--quiet] [--in-place] [-c]\n"
        "          [--] FILE LDIF\n"
        "  quillet --print=USER [--method=NAME] [--cost=N] [--stdin] [--]\n"
        "  quillet --list=FILE [--]\n"
        "  quillet --check=FILE [--method=NAME] [--cost=N] [--quiet] [--]\n"
        "  quillet --ldif=FILE --base=DN [--ldif-class=account|person] [--active]\n"
        "          [--]\n"
        "  quillet --ldif=FILE --base=DN --changes [--active] [--]\n"
        "  quillet --help | --version\n"
        "Two words are FILE USER unless the first is one of the options below.\n"
        "At the prompts the answers are not echoed; Ctrl-C or Ctrl-\\ ends the run\n"
        "and changes nothing, Ctrl-Z stops it.\n"
        "\n"
        "Options:\n"
        "  -c             replace the whole file (or create it) with the given\n"
        "                 entries only\n"
        "  --method=NAME  hash method: des (the default), md5, sha256, sha512, bcrypt\n"
        "                 or yescrypt (recommended); without it a changed entry keeps\n"
        "                 its method and cost\n"
        "  --cost=N       rounds for sha256 and sha512 (1000 to 999999999), cost for\n"
        "                 bcrypt (4 to 31, default 10) or yescrypt (1 to 11)\n"
        "  --stdin        read the password as one line of standard input, unprompted\n"
        "  --verify       check a password against the user's entry; change nothing\n"
        "  --rehash       with --verify: when the password is right, hash it anew if\n"
        "                 the entry is of another method (yescrypt without --method)\n"
        "                 or a lower cost\n"
        "  --delete       remove every entry of the user\n"
        "  --lock         put a \"!\" before the hash of every entry of the user\n"
        "  --unlock       take one \"!\" away from the hash of every entry of the user\n"
        "  --batch        set every user of LIST, lines user:password (\"-\": standard\n"
        "                 input), in one pass\n"
        "  --hashed       with --batch: LIST lines are user:hash, taken as given\n"
        "  --print=USER   print the entry line of a new password; no file\n"
        "  --list=FILE    list every entry: user, method, cost, active or locked\n"
        "  --check=FILE   report legacy, cheap, malformed and repeated entries (and,\n"
        "                 with --method or --cost, other methods or lower costs);\n"
        "                 status 2 when there is any\n"
        "  --ldif         with --batch: LIST is an LDIF; its entries' uid and\n"
        "                 userPassword {CRYPT}HASH are taken as user:hash lines\n"
        "  --skip-other   with --ldif: skip the entries of other password schemes\n"
        "  --ldif=FILE    print every entry as LDIF, as uid=USER,DN, for a directory\n"
        "  --base=DN      with --ldif=: the DN the users' entries are below\n"
        "  --ldif-class=C with --ldif=: account (the default: account and\n"
        "                 simpleSecurityObject) or person (inetOrgPerson)\n"
        "  --active       with --ldif=: leave the locked entries out\n"
        "  --changes      with --ldif=: modify records (ldapmodify) that replace\n"
        "                 userPassword\n"
        "  --quiet        print no progress lines\n"
        "  --in-place     always write the file in place, never by rename\n"
        "  --help         print this text\n"
        "  --version      print the version\n"
        "  --             end of the options\n"
        "--method and --cost also take their value as the next word.\n");
    // Reached only when the whole text was handed over without a Failure; otherwise the exception
    // passes this line and no status 0 is given.
    return 0;
}

// Needs no file, lock or signal setup, and like help() reports a failed write by the exception
// that leaves it, not by its return value.
int version() {
    // QUILLET_VERSION has to expand to a string literal, quotes included, because it is joined
    // with its neighbours at compile time: defined as "1.2" it gives "quillet 1.2" and a newline,
    // while a bare 1.2 would not compile.
    to_standard_output("quillet " QUILLET_VERSION "\n");
    return 0;
}

}  // namespace quillet
