#pragma once
// The final files a burn may put in place, watched while it runs: the burner keeps a final file it
// finished, so a command ended afterwards names it. A file counts as placed from the moment the one at
// its name is another than the one that stood as the burn began (by device and inode), or one stands
// where none did.
#include <string>
#include <sys/types.h>
#include <vector>

class PlacedFinalFiles
{
public:
    // The files in the system's spelling.
    explicit PlacedFinalFiles(const std::vector<std::string>& finals);
    // The files found placed since the last call, each once.
    std::vector<std::string> NewlyPlaced();

private:
    struct Final
    {
        std::string name;
        bool stood = false;
        dev_t device = 0;
        ino_t inode = 0;
        bool placed = false;
    };
    std::vector<Final> m_finals;
};
