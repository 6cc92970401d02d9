#include "PexilDriverKit/DeveloperTools.h"

#include <system_error>
#include <unistd.h> // environ

namespace pexil::driverkit {

namespace {

std::map<std::string, std::string> processEnvironment()
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        // The first definition wins, as getenv(3) sees it.
        variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return variables;
}

/// Whether anything exists at `path`, links followed; an unreadable place counts as absent.
bool existsFollowingLinks(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

} // namespace

DeveloperTools DeveloperTools::system()
{
    return DeveloperTools { processEnvironment(), std::string(systemSelectLink),
        { "/Applications/Xcode.app/Contents/Developer", "/Library/Developer/CommandLineTools" } };
}

std::optional<std::filesystem::path> DeveloperTools::toolsFolder(const std::string& path)
{
    // A relative path names a folder under the current directory, as a file location made from it would.
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(path, error);
    if (error)
        folder = path;
    if (existsFollowingLinks(folder / "usr/lib/libxcrun.dylib"))
        return folder;
    if (existsFollowingLinks(folder / "usr/bin/xcrun"))
        return folder;
    return std::nullopt;
}

std::optional<std::filesystem::path> DeveloperTools::folder() const
{
    if (const auto variable = environment.find("DEVELOPER_DIR");
        variable != environment.end() && !variable->second.empty()) {
        // An explicit choice is final: when it holds no tools, falling back to another folder would run tools
        // the person did not ask for. Plain text joining lets a value naming an app bundle reach the folder
        // inside it.
        const std::string& chosen = variable->second;
        if (auto found = toolsFolder(chosen))
            return found;
        return toolsFolder(chosen + "/Contents/Developer");
    }

    std::vector<std::string> candidates;
    // No link, something other than a link, or no permission: the selection simply is not there.
    std::error_code error;
    const std::filesystem::path selected = std::filesystem::read_symlink(selectLink, error);
    if (!error)
        candidates.push_back(selected.string());
    candidates.insert(candidates.end(), standardFolders.begin(), standardFolders.end());

    for (const std::string& candidate : candidates)
        if (auto found = toolsFolder(candidate))
            return found;
    return std::nullopt;
}

bool DeveloperTools::isMissing(std::string_view programPath) const
{
    // The last component of the path as a file path: trailing separators do not make a component of their own.
    std::string_view path = programPath;
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name != "xcrun")
        return false;
    return !folder().has_value();
}

} // namespace pexil::driverkit
