/*
 * Dispatches the tvlfsctl command line to one subcommand. The X-macro list expands twice: once
 * into extern declarations of each <name>Subcommand and once into a table of their addresses. main
 * matches argv[1] against each entry's name and runs it on the remaining arguments, with OpenSSL
 * initialised around the call. Help goes to stdout with status 0, while a missing or unknown
 * subcommand prints usage to stderr with status 2.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Subcommand.h"
#include "openssl.h"

namespace tvlfs {

// Every subcommand, each defined as <name>Subcommand in a source file of its own.
#define TVLFSCTL_SUBCOMMANDS(X) X(keygen) X(info) X(encrypt) X(decrypt) X(mount) X(exportShek)

#define TVLFSCTL_DECLARE(id) extern const Subcommand id##Subcommand;
TVLFSCTL_SUBCOMMANDS(TVLFSCTL_DECLARE)
#undef TVLFSCTL_DECLARE

namespace {

#define TVLFSCTL_ENTRY(id) &id##Subcommand,
const Subcommand* const subcommands[] = {TVLFSCTL_SUBCOMMANDS(TVLFSCTL_ENTRY)};
#undef TVLFSCTL_ENTRY

int usage(FILE* out) {
    std::fprintf(out, "usage:\n");
    for (const Subcommand* command : subcommands)
        std::fprintf(out, "  tvlfsctl %s\n", command->usage);
    // Only the help path passes stdout, so printing there means success; stderr means a usage
    // error.
    return out == stdout ? 0 : 2;
}

}  // namespace

}  // namespace tvlfs

int main(int argc, char** argv) {
    if (argc < 2) return tvlfs::usage(stderr);
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0)
        return tvlfs::usage(stdout);
    for (const tvlfs::Subcommand* command : tvlfs::subcommands) {
        if (std::strcmp(argv[1], command->name) != 0) continue;
        // OpenSSL is set up only once a subcommand has matched, so help and usage errors never
        // touch it.
        tvlfs::openssl_init(false);
        const int status = command->run(std::vector<std::string>(argv + 2, argv + argc));
        tvlfs::openssl_shutdown(false);
        return status;
    }
    std::fprintf(stderr, "tvlfsctl: unknown subcommand '%s'\n", argv[1]);
    return tvlfs::usage(stderr);
}
