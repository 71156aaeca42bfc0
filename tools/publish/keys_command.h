// The commands of morvane-publish that deal with the list of signing keys, apart from the
// command table of main.cpp because their options repeat.
#pragma once

#include <string>
#include <vector>

namespace morvane::publish {

// keys [--serial N] [--expires DAYS] OUT_DIR --key PUBLIC:DAYS... --root ROOT_KEY...
// `args` starts with the command's name. Returns the exit code (0, 1, 2 for usage; the caller
// prints the usage text for 2).
int KeysCommand(const std::vector<std::string>& args);
// roots OUT_DIR [--threshold N] --new-root PUBLIC... --sign ROOT_KEY...
int RootsCommand(const std::vector<std::string>& args);

inline constexpr const char* kKeysUsageText =
    "       morvane-publish keys [--serial N] [--expires DAYS] OUT_DIR --key PUBLIC:DAYS...\n"
    "                            --root ROOT_KEY...\n"
    "       morvane-publish roots OUT_DIR [--threshold N] --new-root PUBLIC... --sign "
    "ROOT_KEY...\n";
inline constexpr const char* kKeysHelpText =
    "  keys      write OUT_DIR/keys.bin, the signing keys launchers accept (each PUBLIC, a\n"
    "            public.txt or the folder keygen wrote, valid DAYS days), and OUT_DIR/keys.sig\n"
    "            signed by each ROOT_KEY (private.pem); the list is valid --expires DAYS\n"
    "            (default 90); root and signing keys are made with keygen\n"
    "  roots     append to OUT_DIR/roots.bin a statement that the roots are now the PUBLIC keys,\n"
    "            N of them (default 1) to sign a list; --sign the roots in force (as many as\n"
    "            their threshold) and the new ones (as many as N)\n"
    "  --signing-key KEY  client, release, resign: also sign with this listed signing key\n"
    "                  (manifest.keysig, launcher.keysig) beside the legacy signature of KEY\n";

}  // namespace morvane::publish
