#include "PexilDriverKit/DeveloperTools.h"

#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace pexil::driverkit {
namespace {

namespace fs = std::filesystem;

constexpr const char* xcode = "Applications/Xcode.app/Contents/Developer";
constexpr const char* commandLineTools = "Library/Developer/CommandLineTools";

/// A fake host under a temporary folder: its own select link and the two standard folders, all empty until a
/// test installs tools.
class DeveloperToolsTest : public ::testing::Test {
protected:
    fs::path at(const std::string& relative) const { return root_ / relative; }

    /// Puts the tool file `file` ("usr/bin/xcrun" or "usr/lib/libxcrun.dylib") into `folder`.
    void install(const std::string& folder, const std::string& file = "usr/bin/xcrun") const
    {
        const fs::path tool = at(folder) / file;
        fs::create_directories(tool.parent_path());
        std::ofstream(tool) << "#!/bin/sh\n";
    }

    void select(const std::string& folder) const { fs::create_directory_symlink(at(folder), at("xcode_select_link")); }

    DeveloperTools tools(std::optional<std::string> developerDir = std::nullopt) const
    {
        DeveloperTools tools { {}, at("xcode_select_link").string(),
            { at(xcode).string(), at(commandLineTools).string() } };
        if (developerDir)
            tools.environment["DEVELOPER_DIR"] = *developerDir;
        return tools;
    }

    testsupport::TempDirectory root_;
};

TEST_F(DeveloperToolsTest, DeveloperDirIsTheOnlyPlaceTriedWhenSet)
{
    install(xcode);
    install("Custom");
    install("Beta.app/Contents/Developer", "usr/lib/libxcrun.dylib");
    fs::create_directories(at("Empty"));

    EXPECT_EQ(tools(at("Custom").string()).folder(), at("Custom")) << "usr/bin/xcrun alone is enough";
    EXPECT_EQ(tools(at("Beta.app").string()).folder(), at("Beta.app/Contents/Developer"))
        << "an app bundle leads to the folder inside it";
    EXPECT_EQ(tools(at("Empty").string()).folder(), std::nullopt)
        << "an explicit folder without tools is not replaced by an installed Xcode";
    EXPECT_EQ(tools(at("Nowhere").string()).folder(), std::nullopt);
    EXPECT_TRUE(tools(at("Empty").string()).isMissing("/usr/bin/xcrun"));

    select("Custom");
    EXPECT_EQ(tools(at("Empty").string()).folder(), std::nullopt) << "nor by the selected one";
}

TEST_F(DeveloperToolsTest, EmptyDeveloperDirCountsAsUnset)
{
    install(xcode);
    EXPECT_EQ(tools("").folder(), at(xcode));
    EXPECT_FALSE(tools("").isMissing("xcrun"));
}

TEST_F(DeveloperToolsTest, SelectLinkComesBeforeTheStandardFolders)
{
    install(xcode);
    install(commandLineTools);
    EXPECT_EQ(tools().folder(), at(xcode)) << "without a selection Xcode comes first";

    select(commandLineTools);
    EXPECT_EQ(tools().folder(), at(commandLineTools));
}

TEST_F(DeveloperToolsTest, SelectedFolderWithoutToolsFallsBackToTheStandardFolders)
{
    install(commandLineTools);
    fs::create_directories(at("Old.app/Contents/Developer"));
    select("Old.app/Contents/Developer");
    EXPECT_EQ(tools().folder(), at(commandLineTools));
}

TEST_F(DeveloperToolsTest, SelectLinkThatIsNoLinkIsIgnored)
{
    install(commandLineTools);
    // A plain folder where the link should be: the tools inside it do not count as a selection.
    fs::create_directories(at("xcode_select_link/usr/bin"));
    std::ofstream(at("xcode_select_link/usr/bin/xcrun")) << "";
    EXPECT_EQ(tools().folder(), at(commandLineTools));
}

TEST_F(DeveloperToolsTest, ToolFilesCountWhateverTheyAreAndLinksAreFollowed)
{
    install("Library", "usr/lib/libxcrun.dylib");
    EXPECT_EQ(DeveloperTools::toolsFolder(at("Library").string()), at("Library"));

    fs::create_directories(at("Folder/usr/bin/xcrun"));
    EXPECT_EQ(DeveloperTools::toolsFolder(at("Folder").string()), at("Folder")) << "a directory named xcrun counts";

    fs::create_directories(at("Dangling/usr/bin"));
    fs::create_symlink(at("gone"), at("Dangling/usr/bin/xcrun"));
    EXPECT_EQ(DeveloperTools::toolsFolder(at("Dangling").string()), std::nullopt);

    fs::create_directories(at("Partial/usr/bin"));
    EXPECT_EQ(DeveloperTools::toolsFolder(at("Partial").string()), std::nullopt);
}

TEST_F(DeveloperToolsTest, NothingIsCached)
{
    const DeveloperTools developerTools = tools();
    EXPECT_EQ(developerTools.folder(), std::nullopt);
    EXPECT_TRUE(developerTools.isMissing("xcrun"));
    install(commandLineTools);
    EXPECT_EQ(developerTools.folder(), at(commandLineTools));
    EXPECT_FALSE(developerTools.isMissing("xcrun"));
}

TEST_F(DeveloperToolsTest, OnlyXcrunCanBeMissing)
{
    const DeveloperTools developerTools = tools();
    ASSERT_EQ(developerTools.folder(), std::nullopt);
    for (const char* program : { "xcrun", "/usr/bin/xcrun", "/usr/bin/xcrun/", "bin/xcrun" })
        EXPECT_TRUE(developerTools.isMissing(program)) << program;
    for (const char* program :
        { "xcodebuild", "/usr/bin/xcodebuild", "/usr/bin/adb", "xcrun2", "/opt/xcrun/simctl", "XCRUN", "" })
        EXPECT_FALSE(developerTools.isMissing(program)) << program;
}

TEST(DeveloperTools, SystemLooksWhereTheHostKeepsTheTools)
{
    // A value holding "=" shows the environment is split at the first one only.
    ASSERT_EQ(::setenv("PEXIL_TEST_DEVELOPER_TOOLS", "a=b", 1), 0);
    const DeveloperTools tools = DeveloperTools::system();
    ::unsetenv("PEXIL_TEST_DEVELOPER_TOOLS");

    EXPECT_EQ(tools.environment.at("PEXIL_TEST_DEVELOPER_TOOLS"), "a=b");
    EXPECT_EQ(tools.selectLink, "/var/db/xcode_select_link");
    EXPECT_EQ(tools.standardFolders,
        (std::vector<std::string> {
            "/Applications/Xcode.app/Contents/Developer", "/Library/Developer/CommandLineTools" }));
}

} // namespace
} // namespace pexil::driverkit
