// Stands in for the Dropbox daemon in the sharing tests. Run from a copy inside a user's
// ~/.dropbox-dist/, it reads and writes that user's encrypted folder as Dropbox does: the
// volume gives it the stored bytes.
//
//   dropbox-sync-standin share FOLDER       marks FOLDER as shared, as Dropbox does
//   dropbox-sync-standin copy FOLDER TARGET places FOLDER, as stored, at TARGET, as Dropbox
//                                           places a folder shared with another user
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    std::error_code error;
    if (command == "share" && argc == 3) {
        std::ofstream(fs::path(argv[2]) / ".dropbox");
        if (!fs::exists(fs::path(argv[2]) / ".dropbox", error)) {
            std::cerr << "cannot mark " << argv[2] << "\n";
            return 1;
        }
        return 0;
    }
    if (command == "copy" && argc == 4) {
        fs::copy(argv[2], argv[3], fs::copy_options::recursive, error);
        if (error) {
            std::cerr << "cannot copy " << argv[2] << ": " << error.message() << "\n";
            return 1;
        }
        return 0;
    }
    std::cerr << "usage: dropbox-sync-standin share FOLDER | copy FOLDER TARGET\n";
    return 2;
}
