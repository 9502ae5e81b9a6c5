// A fresh temporary folder that the test works in: the constructor makes it the working
// directory (where korvex.ini, the song list and qMp3 live), the destructor goes back and
// removes it with everything in it.
#pragma once

#include <map>
#include <string>

namespace tunvale::testing {

class WorkFolder {
  public:
    WorkFolder();
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::string& path() const { return path_; }

    // Writes a file (folders on the way are created); returns its path relative to here.
    std::string WriteFile(const std::string& relative, const std::string& contents);
    // Reads a whole file; empty when it cannot be read.
    static std::string ReadFile(const std::string& path);
    // Every file, folder and link under `folder`: its modification time and, for a file, its
    // bytes. Two trees compare equal when nothing under the folder was written.
    static std::map<std::string, std::string> Tree(const std::string& folder);

  private:
    std::string path_;
    std::string previous_;
};

}  // namespace tunvale::testing
