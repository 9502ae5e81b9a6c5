/*
 * Checks how drives are listed and ejected, first from mount tables written by the tests, then
 * against a mock udisks2 service. Each service test describes a machine to the mock, calls the
 * listing or the eject, and compares the result with the events the mock recorded, so both the
 * outcome and the order of unmounts and power-off are pinned. Tables are passed by name and read
 * from the work folder, which keeps the real machine's mounts out of the results. The last test
 * takes the service away, then the bus as well, and expects the list to come from the mount table
 * instead.
 */
#include "platform/drives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "support/udisks_mock.h"
#include "support/work_folder.h"

namespace tunvale {
namespace {

using tunvale::testing::UdisksMock;
using tunvale::testing::WorkFolder;
using Events = std::vector<std::string>;

// The D-Bus error name that must come out as kBusy; other names in the failure table lead to
// kRefused or kFailed.
constexpr const char* kBusy = "org.freedesktop.UDisks2.Error.DeviceBusy";

// A mountinfo line for a mount point (escaped as the kernel writes it).
std::string MountLine(int id, const std::string& point, const std::string& type = "vfat") {
    // The mount point is the fifth field, and " - " ends the optional fields, here just
    // "shared:1"; the file system type follows it. The device number 8:17 is the same in every
    // line, so it cannot tell two mounts apart.
    return std::to_string(id) + " 1 8:17 / " + point + " rw,relatime shared:1 - " + type +
           " /dev/sdx rw\n";
}

// Keeps the order of the list, so a caller to whom order means nothing has to sort first.
std::vector<std::string> Roots(const std::vector<Drive>& drives) {
    std::vector<std::string> roots;
    for (const Drive& drive : drives) {
        roots.push_back(drive.mountRoot);
    }
    return roots;
}

TEST(MountTable, MediaMountsAndMountRoots) {
    WorkFolder work;
    // Three of the ten lines are media mounts. /media and /run/media are only parents of such
    // mounts, /mnt/disk lies elsewhere, and the second STICK line must not give a second drive.
    // The kernel writes a space as \040, which has to be decoded. The last line makes the work
    // folder a mount of its own for the MountRootOf checks below.
    work.WriteFile("mountinfo",
                   MountLine(1, "/", "ext4") + MountLine(2, "/home", "ext4") +
                       MountLine(3, "/media", "tmpfs") + MountLine(4, "/media/me/STICK") +
                       MountLine(5, "/run/media/me/CARD") + MountLine(6, "/media/me/My\\040Stick") +
                       MountLine(7, "/run/media") + MountLine(8, "/mnt/disk") +
                       MountLine(9, "/media/me/STICK") + MountLine(10, work.path()));
    const std::vector<Drive> drives = ListMediaMounts("mountinfo");
    EXPECT_EQ(Roots(drives), (std::vector<std::string>{"/media/me/STICK", "/run/media/me/CARD",
                                                       "/media/me/My Stick"}));
    ASSERT_EQ(drives.size(), 3u);
    // A mount table holds no volume label, so the last part of the mount point serves as one.
    EXPECT_EQ(drives[0].label, "STICK");
    EXPECT_EQ(drives[2].label, "My Stick");
    EXPECT_FALSE(drives[0].sizeBytes) << "nothing is mounted there on this machine";

    ::mkdir("sub", 0777);
    // Both "/" and the work folder lie above "sub"; the deepest mount wins. /etc has only "/"
    // above it. A path that does not exist and a table that cannot be read both give an empty
    // root.
    EXPECT_EQ(MountRootOf("sub", "mountinfo"), work.path());
    EXPECT_EQ(MountRootOf("/etc", "mountinfo"), "/");
    EXPECT_EQ(MountRootOf("missing", "mountinfo"), "");
    EXPECT_EQ(MountRootOf("sub", "no-such-mountinfo"), "");
}

class UdisksTest : public ::testing::Test {
  protected:
    // One mock serves the whole suite, and Reset before each test clears what the previous one
    // added. A test that wants a second machine halfway has to call Reset itself.
    static void SetUpTestSuite() { mock_ = std::make_unique<UdisksMock>(); }
    static void TearDownTestSuite() { mock_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(mock_->Ready()) << mock_->Failure();
        mock_->Reset();
    }

    // Two USB sticks (the first with two mounted partitions), an internal disk and a card.
    void AddMachine() {
        mock_->AddDrive("StickA", "usb", true, true);
        mock_->AddDrive("StickB", "usb", true, true);
        mock_->AddDrive("Internal", "", false, false, false);
        mock_->AddDrive("Reader", "", true, false, true);
        mock_->AddFilesystem("sdb1", "StickA", "MUSIC", 8000000000, {"/media/me/MUSIC"});
        mock_->AddFilesystem("sdb2", "StickA", "", 1000000, {"/media/me/1234-ABCD"});
        mock_->AddFilesystem("sdc1", "StickB", "OTHER", 4000000000, {"/media/me/OTHER"});
        // Has no mount point, so it must neither be listed nor show up as an unmount when StickB
        // is ejected.
        mock_->AddFilesystem("sdc2", "StickB", "SPARE", 4000000000, {});
        mock_->AddFilesystem("sda1", "Internal", "home", 500000000000, {"/home"});
        mock_->AddFilesystem("mmc1", "Reader", "CARD", 2000000000, {"/run/media/me/CARD"});
        // Belongs to no drive at all, which makes ejecting its mount point fail as not removable.
        mock_->AddFilesystem("loop0", "", "", 1000, {"/snap/core"});
    }

    static std::unique_ptr<UdisksMock> mock_;
};
// Empty until SetUpTestSuite runs, and emptied again by TearDownTestSuite.
std::unique_ptr<UdisksMock> UdisksTest::mock_;

TEST_F(UdisksTest, ListsTheMountedFileSystemsOfRemovableDrivesOnly) {
    WorkFolder work;
    AddMachine();
    mock_->AddDrive("Plugged", "usb", true, true);
    // Mounted at the work folder, the one mount point here sure to exist on this machine, so free
    // space can be read for it. The table named in the call does not exist, so the drives can only
    // come from the service.
    mock_->AddFilesystem("sdd1", "Plugged", "HERE", 123456789, {work.path()});
    const DriveList list = ListRemovableDrives("no-mountinfo");
    EXPECT_TRUE(list.fromUdisks);
    std::vector<std::string> roots = Roots(list.drives);
    // The order in which the service names its file systems is not part of the check.
    std::sort(roots.begin(), roots.end());
    EXPECT_EQ(roots,
              (std::vector<std::string>{"/media/me/1234-ABCD", "/media/me/MUSIC", "/media/me/OTHER",
                                        "/run/media/me/CARD", work.path()}));
    for (const Drive& drive : list.drives) {
        if (drive.mountRoot == "/media/me/1234-ABCD") {
            EXPECT_EQ(drive.label, "1234-ABCD") << "no label: the folder's name";
        } else if (drive.mountRoot == "/media/me/MUSIC") {
            EXPECT_EQ(drive.label, "MUSIC");
            EXPECT_EQ(drive.sizeBytes, 8000000000u);
            EXPECT_FALSE(drive.freeBytes) << "not mounted on this machine";
        } else if (drive.mountRoot == work.path()) {
            EXPECT_EQ(drive.label, "HERE");
            EXPECT_EQ(drive.sizeBytes, 123456789u) << "the service's size, not the host's";
            EXPECT_TRUE(drive.freeBytes) << "free space of the mounted folder";
        }
    }
}

TEST_F(UdisksTest, EjectUnmountsEveryFileSystemOfTheRightDriveThenPowersItOff) {
    AddMachine();
    const DriveEjectResult result = EjectDriveAt("/media/me/MUSIC");
    EXPECT_EQ(result.outcome, DriveEjectOutcome::kPoweredOff) << result.detail;
    EXPECT_EQ(result.drive, "Mock StickA");
    // The folder asked for goes last, so if another partition is busy it is still mounted when the
    // eject gives up.
    EXPECT_EQ(mock_->Events(), (Events{"unmount sdb2", "unmount sdb1", "poweroff StickA"}))
        << "the folder's own file system last, and nothing of the other drives";
}

TEST_F(UdisksTest, EjectWithoutPowerOff) {
    AddMachine();
    // The card's drive is ejected instead of switched off, yet the outcome is the same
    // kPoweredOff. The plain drive further down allows neither, so its eject ends with the unmount
    // and reports kUnmounted.
    EXPECT_EQ(EjectDriveAt("/run/media/me/CARD").outcome, DriveEjectOutcome::kPoweredOff);
    EXPECT_EQ(mock_->Events(), (Events{"unmount mmc1", "eject Reader"}));

    mock_->Reset();
    mock_->AddDrive("Plain", "usb", false, false, false);
    mock_->AddFilesystem("sde1", "Plain", "P", 1000, {"/media/me/P"});
    EXPECT_EQ(EjectDriveAt("/media/me/P").outcome, DriveEjectOutcome::kUnmounted);
    EXPECT_EQ(mock_->Events(), (Events{"unmount sde1"}));
}

TEST_F(UdisksTest, FailuresTouchNothingElse) {
    const struct {
        const char* mountRoot;
        const char* busyFileSystem;
        const char* error;
        DriveEjectOutcome outcome;
        // A refused unmount leaves no event. With sdb1 busy, sdb2 has already gone and is listed;
        // with sdb2 busy, sdb1 is not even tried, and in no case is the drive powered off.
        Events events;
    } cases[] = {
        {"/home", "", "", DriveEjectOutcome::kNotRemovable, {}},
        {"/snap/core", "", "", DriveEjectOutcome::kNotRemovable, {}},
        {"/media/me/GONE", "", "", DriveEjectOutcome::kNotRemovable, {}},
        {"/media/me/OTHER", "sdc1", kBusy, DriveEjectOutcome::kBusy, {}},
        {"/media/me/MUSIC", "sdb1", kBusy, DriveEjectOutcome::kBusy, {"unmount sdb2"}},
        {"/media/me/MUSIC", "sdb2", kBusy, DriveEjectOutcome::kBusy, {}},
        {"/media/me/OTHER",
         "sdc1",
         "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
         DriveEjectOutcome::kRefused,
         {}},
        {"/media/me/OTHER",
         "sdc1",
         "org.freedesktop.DBus.Error.AccessDenied",
         DriveEjectOutcome::kRefused,
         {}},
        {"/media/me/OTHER",
         "sdc1",
         "org.freedesktop.UDisks2.Error.Failed",
         DriveEjectOutcome::kFailed,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mountRoot) + " " + c.error);
        mock_->Reset();
        AddMachine();
        // An empty name means that no unmount is made to fail: those cases must be turned down
        // before any unmount.
        if (c.busyFileSystem[0] != '\0') {
            mock_->SetUnmountError(c.busyFileSystem, c.error);
        }
        const DriveEjectResult result = EjectDriveAt(c.mountRoot);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(mock_->Events(), c.events);
        if (c.outcome == DriveEjectOutcome::kFailed) {
            EXPECT_NE(result.detail, "") << "the service's own words";
        }
    }
}

// The service ended or hung during an unmount: the mount table, not the lost answer, says
// whether the file system went (then the eject goes on), and an unreadable table proves nothing.
TEST_F(UdisksTest, ALostUnmountAnswerIsSettledByTheMountTable) {
    WorkFolder work;
    // Lists both partitions of StickA; the other table lists neither. A case picks the one that
    // fits what its mock really did, or a name that does not exist.
    work.WriteFile("mounted", MountLine(1, "/", "ext4") + MountLine(2, "/media/me/MUSIC") +
                                  MountLine(3, "/media/me/1234-ABCD"));
    work.WriteFile("unmounted", MountLine(1, "/", "ext4"));
    const struct {
        const char* name;
        const char* silentFileSystem;
        // Whether the mock carries out the unmount before it falls silent. The caller cannot see
        // the difference in the answer, only in the table: in the last case sdb1 is really gone,
        // but without a table the eject stops short of the power-off.
        bool unmounts;
        const char* table;
        DriveEjectOutcome outcome;
        Events events;
    } cases[] = {
        {"unmounted, answer lost",
         "sdb1",
         true,
         "unmounted",
         DriveEjectOutcome::kPoweredOff,
         {"unmount sdb2", "unmount sdb1", "poweroff StickA"}},
        {"nothing done, answer lost",
         "sdb1",
         false,
         "mounted",
         DriveEjectOutcome::kNoAnswer,
         {"unmount sdb2"}},
        {"the other partition kept", "sdb2", false, "mounted", DriveEjectOutcome::kNoAnswer, {}},
        {"table unreadable",
         "sdb1",
         true,
         "no-such-table",
         DriveEjectOutcome::kNoAnswer,
         {"unmount sdb2", "unmount sdb1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mock_->Reset();
        AddMachine();
        mock_->LoseUnmountAnswer(c.silentFileSystem, c.unmounts);
        const DriveEjectResult result = EjectDriveAt("/media/me/MUSIC", c.table);
        EXPECT_EQ(result.outcome, c.outcome) << result.detail;
        EXPECT_EQ(mock_->Events(), c.events);
    }
}

TEST(NoUdisks, ListFallsBackToTheMountsAndEjectSaysWhy) {
    WorkFolder work;
    work.WriteFile("mountinfo", MountLine(1, "/", "ext4") + MountLine(2, "/media/me/STICK"));
    // The first round has a bus on which nobody answers for udisks2, the second an address where
    // no socket exists. Both must end the same way.
    for (bool busRuns : {true, false}) {
        SCOPED_TRACE(busRuns ? "a bus without udisks2" : "no bus at all");
        UdisksMock bus(/*withService=*/false);
        ASSERT_TRUE(bus.Ready()) << bus.Failure();
        if (!busRuns) {
            // Set after the mock has started, so that this address is the one in force for the
            // calls below.
            setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + work.path() + "/nobus").c_str(), 1);
        }
        const DriveList list = ListRemovableDrives("mountinfo");
        EXPECT_FALSE(list.fromUdisks);
        EXPECT_EQ(Roots(list.drives), std::vector<std::string>{"/media/me/STICK"});
        EXPECT_EQ(EjectDriveAt("/media/me/STICK").outcome, DriveEjectOutcome::kNoService);
    }
}

}  // namespace
}  // namespace tunvale
