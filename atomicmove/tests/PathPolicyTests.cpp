/*
 * Checks the path rules for a move in two stages: plain string predicates fed from tables of
 * paths, then the same policy asked about real folders. The disk tests get a fresh home from
 * SetUp, change an owner, a mode, an ACL or a name, and ask again. A refusal leaves its code and
 * message in state that outlives the call, so the tests call ResetFailure before asking again
 * wherever an older refusal could be mistaken for the new one. Which code is reported matters as
 * much as the refusal, because it shows which rule fired.
 */
#include "atomicmove/Failure.h"
#include "atomicmove/PathPolicy.h"
#include "atomicmove/tests/AtomicMoveFixture.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

namespace sorvanto::AtomicMove {
namespace {

using namespace testsupport;

// A path is accepted only in its one canonical spelling: no trailing or doubled slash and no "."
// or ".." component. Names that merely begin with dots, such as "/..." and "/a/.hidden", are
// ordinary names and pass.
TEST(CleanPath, AcceptsOnlyAbsoluteCanonicalPaths) {
    struct Case {
        std::string path;
        bool canonical;
    };
    // The slash and 4094 letters make 4095 units, the longest accepted path; the row that adds one
    // more "a" makes 4096 and is refused.
    const std::string longest = "/" + std::string(4094, 'a');
    // Characters outside the basic plane count twice (UTF-16 surrogate pairs).
    std::string wide = "/";
    // Each character here is four bytes in UTF-8 but two units in UTF-16. The path counts 1 + 2047
    // * 2 = 4095 units and is accepted, although it is 1 + 2047 * 4 = 8189 bytes long, so a limit
    // counted in bytes would fail this row.
    for (int i = 0; i < 2047; ++i) wide += "\xF0\x9F\x98\x80";
    // The row with the embedded NUL passes its length of 4 explicitly. Built from the bare
    // literal, the string would end at "/a" and be accepted. The row with the byte 0xFF is refused
    // because that byte can never occur in UTF-8.
    const Case cases[] = {
        {"/", false},
        {"", false},
        {"relative/path", false},
        {"/a", true},
        {"/Users/u/Documents/file.txt", true},
        {"/a/", false},
        {"//a", false},
        {"/a//b", false},
        {"/a/./b", false},
        {"/a/../b", false},
        {"/.", false},
        {"/..", false},
        {"/...", true},
        {"/a/.hidden", true},
        {std::string("/a\0b", 4), false},
        {"/\xFF", false},
        {longest, true},
        {longest + "a", false},
        {wide, true},
        {wide + "a", false},
    };
    // The message prints the size and only the first 40 bytes, since the boundary rows run to
    // thousands of bytes.
    for (const Case& c : cases)
        EXPECT_EQ(CleanPath(c.path), c.canonical) << c.path.size() << " " << c.path.substr(0, 40);
    // A JSON value can be handed over directly. One that is not a string is answered with false
    // rather than an exception, so a caller need not check the type first.
    EXPECT_FALSE(CleanPath(nlohmann::json(nullptr)));
    EXPECT_FALSE(CleanPath(nlohmann::json(5)));
    EXPECT_TRUE(CleanPath(nlohmann::json("/a/b")));
}

// Containment is strict and ends at a separator. "/ApplicationsX/a" shares the leading text, but
// the next character is "X" and not "/", and a folder does not lie within itself.
TEST(Within, RequiresTheFolderFollowedByASeparator) {
    EXPECT_TRUE(Within("/Applications/X.app", "/Applications"));
    EXPECT_TRUE(Within("/Applications/X.app/Contents", "/Applications"));
    EXPECT_FALSE(Within("/Applications", "/Applications"));
    EXPECT_FALSE(Within("/ApplicationsX/a", "/Applications"));
    EXPECT_FALSE(Within("/App", "/Applications"));
}

// The refused rows are the same value in lower case, without hyphens and in braces, so a UUID has
// a single accepted spelling and can be compared as plain text.
TEST(UUIDString, AcceptsOnlyCanonicalUpperCase) {
    EXPECT_TRUE(UUIDString("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    EXPECT_FALSE(UUIDString("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"));
    EXPECT_FALSE(UUIDString("0A1B2C3D4E5F60718293A4B5C6D7E8F9"));
    EXPECT_FALSE(UUIDString("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
    EXPECT_FALSE(UUIDString(""));
}

// Several rules can match one path, and the expected message fixes which of them answers.
// "/var/lib/store" contains the store passed in below, yet it is reported as protected and not as
// an overlap. Reordering the rules would keep such a path refused but change its message and code.
TEST(OriginalPath, AppliesTheRulesInOrder) {
    const std::string home = "/Users/u";
    const std::string quarantine = home + "/.local/share/sorvanto/Threat Quarantine";
    const char* kProtected = "A protected system path cannot be moved.";
    const char* kImportant = "An important home directory cannot itself be moved.";
    const char* kOverlap = "The original path cannot overlap quarantine storage.";
    const char* kOutside = "The original path is outside the supported application and user locations.";
    struct Case {
        std::string path;
        const char* message;  // nullptr: accepted
    };
    // Neighbouring rows pin where a prefix ends: "/Library/Apple/Thing" is protected while
    // "/Library/AppleExtras" is merely outside, and "sorvanto-notes" beside the real "sorvanto"
    // folder is accepted. Overlap counts in both directions, for folders above the quarantine such
    // as "/Users" and for paths inside it.
    const Case cases[] = {
        {"/Applications", kOutside},
        {"/Applications/Example.app", nullptr},
        {"/Applications/Utilities/Example.app", kProtected},
        {"/Applications/Utilities", kProtected},
        {"/Library/Apple", kProtected},
        {"/Library/Apple/Thing", kProtected},
        {"/Library/AppleExtras", kOutside},
        {"/Library/LaunchDaemons/com.example.plist", nullptr},
        {"/Library/LaunchDaemons", kOutside},
        {"/Library/PrivilegedHelperTools/com.example.helper", nullptr},
        {"/Users/Shared/thing", nullptr},
        {"/usr/local/bin/tool", kProtected},
        {"/private/var/root/file", kProtected},
        {"/private/var/rootx/file", kOutside},
        {"/tmp/file", kOutside},
        {home, kOverlap},
        {"/Users", kOverlap},
        {home + "/.local", kOverlap},
        {home + "/.local/share", kOverlap},
        {home + "/.local/share/sorvanto", kOverlap},
        {home + "/.config", kImportant},
        {home + "/.local/share/sorvanto-notes", nullptr},
        {home + "/Library", kImportant},
        {home + "/Library/Application Support", kImportant},
        {home + "/Library/Application Support/Sorvanto", nullptr},
        {quarantine, kOverlap},
        {quarantine + "/A/B.payload", kOverlap},
        {home + "/Library/Application Support/Other", nullptr},
        {home + "/Documents", kImportant},
        {home + "/Documents/report.pdf", nullptr},
        {home + "/.Trash", kImportant},
        {home + "/Library/Caches", kImportant},
        {home + "/Library/Caches/com.example", nullptr},
        {home + "/Library/Developer/Xcode/DerivedData", kImportant},
        {home + "/Downloads/installer.pkg", nullptr},
        {"/var/lib/store/SorvantoQuarantine/1/x", kProtected},
        {"/var/lib/store", kProtected},
    };
    for (const Case& c : cases) {
        // Without this, the refusal of "/Applications" in the first row would still be recorded
        // when the accepted second row checks HasFailure.
        ResetFailure();
        bool accepted = OriginalPath(c.path, home, "/var/lib/store/SorvantoQuarantine");
        if (!c.message) {
            EXPECT_TRUE(accepted) << c.path << ": " << FailureMessage();
            EXPECT_FALSE(HasFailure()) << c.path;
        } else {
            EXPECT_FALSE(accepted) << c.path;
            EXPECT_EQ(FailureMessage(), c.message) << c.path;
            // The code follows from the message: overlap and outside belong to "scope", the
            // protected and important-folder messages to "protected".
            EXPECT_EQ(FailureCode(),
                      std::string(c.message) == kOverlap || std::string(c.message) == kOutside ? "scope" : "protected")
                << c.path;
        }
    }
}

// The accepted shape is the quarantine root, a record UUID and a payload UUID with the suffix
// ".payload". A path that is not below the root gets the first message, and one below it with the
// wrong shape gets the second. The root itself counts as not below.
TEST(QuarantineLayout, RequiresAnExactPayloadPath) {
    const std::string home = "/Users/u";
    const std::string root = QuarantineRoot(home);
    const std::string record = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    const std::string payload = "11111111-2222-3333-4444-555555555555";
    const char* kExact = "One endpoint must be an exact quarantine payload path.";
    const char* kUuids = "The quarantine record and payload names must be uppercase UUIDs.";
    struct Case {
        std::string path;
        const char* message;
    };
    // The malformed rows each break one part: a lower-case record, no suffix, an empty payload
    // name, an extra component, no payload at all, and a suffix in the wrong case.
    const Case cases[] = {
        {root + "/" + record + "/" + payload + ".payload", nullptr},
        {root + "/0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9/" + payload + ".payload", kUuids},
        {root + "/" + record + "/" + payload, kUuids},
        {root + "/" + record + "/.payload", kUuids},
        {root + "/" + record + "/" + payload + ".payload/inner", kUuids},
        {root + "/" + record, kUuids},
        {root + "/" + record + "/" + payload + ".PAYLOAD", kUuids},
        {root, kExact},
        {home + "/Documents/file", kExact},
        {home + "/.local/share/sorvanto/Threat QuarantineX/" + record + "/" + payload + ".payload", kExact},
    };
    for (const Case& c : cases) {
        ResetFailure();
        bool accepted = QuarantineLayout(c.path, home);
        EXPECT_EQ(accepted, c.message == nullptr) << c.path;
        if (c.message) {
            EXPECT_EQ(FailureCode(), "scope");
            EXPECT_EQ(FailureMessage(), c.message) << c.path;
        }
    }
}

// A skip raised in SetUp also keeps the test body from running, so the tests below can rely on
// being root and on the home having been built.
class PathPolicyOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
        home = MakeHome();
        // The failure state belongs to the process and not to the test, so whatever earlier tests
        // left there is cleared before the body starts.
        ResetFailure();
    }
    Home home;
};

// Parses the short text form and writes it as the access or default ACL of the path. False means
// that the text did not parse or the file system refused it. The parsed ACL is allocated by the
// library and has to be freed on both outcomes of the write.
bool setAcl(const std::string& path, const char* text, acl_type_t type) {
    acl_t acl = acl_from_text(text);
    if (!acl) return false;
    int rc = acl_set_file(path.c_str(), type, acl);
    acl_free(acl);
    return rc == 0;
}

// The untouched home is accepted first, so each refusal below can only come from the one folder
// that its row changed.
TEST_F(PathPolicyOnDisk, QuarantinePathChecksEveryFolderFromTheHomeDown) {
    const std::string endpoint = home.payloadPath(NewUuid());
    EXPECT_TRUE(QuarantinePath(endpoint, home.path, home.uid)) << FailureMessage();

    struct Case {
        std::string folder;
        mode_t mode;
        uid_t owner;
    };
    // Each row spoils one folder by mode or by owner. For the record folder and the quarantine
    // root any group or other bit is too much, as 0750 and 0701 show, and at the top of the chain
    // 0757 lets others write to the home.
    const Case cases[] = {
        {home.recordFolder(), 0750, home.uid},   {home.recordFolder(), 0700, 0},
        {home.quarantineRoot(), 0701, home.uid}, {home.path + "/.local/share/sorvanto", 0775, home.uid},
        {home.path + "/.local", 0755, 0},        {home.path, 0757, home.uid},
    };
    for (const Case& c : cases) {
        // The old mode and owner are kept so the row can be undone. Left in place, one spoiled
        // folder would make all later rows fail for the wrong reason.
        struct stat before = LStat(c.folder);
        Chmod(c.folder, c.mode);
        Chown(c.folder, c.owner);
        ResetFailure();
        EXPECT_FALSE(QuarantinePath(endpoint, home.path, home.uid)) << c.folder;
        EXPECT_EQ(FailureCode(), "privateStorage") << c.folder;
        EXPECT_EQ(FailureMessage(),
                  "Quarantine directories must be owned by the requesting user and privately protected.");
        // st_mode also holds the file type, and the mask 07777 keeps just the bits that chmod
        // accepts.
        Chmod(c.folder, before.st_mode & 07777);
        Chown(c.folder, before.st_uid);
    }
    ResetFailure();
    EXPECT_TRUE(QuarantinePath(endpoint, home.path, home.uid)) << FailureMessage();
}

TEST_F(PathPolicyOnDisk, AclEntriesBeyondTheBaseEntriesAreGrants) {
    const std::string endpoint = home.payloadPath(NewUuid());
    if (!setAcl(home.recordFolder(), "u::rwx,g::---,o::---", ACL_TYPE_ACCESS))
        GTEST_SKIP() << "this file system does not take POSIX ACLs";
    // Only the three base entries: the permission bits themselves, nothing granted.
    EXPECT_TRUE(QuarantinePath(endpoint, home.path, home.uid)) << FailureMessage();

    // A real grant to another user needs the mask, which shows in the group permission bits:
    // refused as a folder that is not private.
    ASSERT_TRUE(setAcl(home.recordFolder(), "u::rwx,u:4242:r-x,g::---,m::r-x,o::---", ACL_TYPE_ACCESS));
    // The mask r-x shows as group bits, so the folder now reads as 0750 and the refusal is about
    // the mode, not about the ACL.
    ResetFailure();
    EXPECT_FALSE(QuarantinePath(endpoint, home.path, home.uid));
    EXPECT_EQ(FailureCode(), "privateStorage");

    // Named entries behind an empty mask leave the bits at 0700 but still name someone: the
    // ACL itself is refused.
    for (const char* text : {"u::rwx,u:4242:r-x,g::---,m::---,o::---", "u::rwx,g:4242:---,g::---,m::---,o::---"}) {
        // The second text gives group 4242 no permission at all and is still refused: being named
        // is enough, whatever access results.
        ASSERT_TRUE(setAcl(home.recordFolder(), text, ACL_TYPE_ACCESS)) << text;
        // Makes sure that the mode looks private, so that the refusal below can only stem from the
        // ACL.
        ASSERT_EQ(LStat(home.recordFolder()).st_mode & 0777, 0700u) << text;
        ResetFailure();
        EXPECT_FALSE(QuarantinePath(endpoint, home.path, home.uid)) << text;
        EXPECT_EQ(FailureCode(), "privateACL") << text;
        EXPECT_EQ(FailureMessage(), "Private quarantine directories cannot contain explicit ACL access grants.");
    }

    // The access ACL goes back to its three base entries, which were accepted above, so only the
    // default ACL is left to object to. That one names nobody either, but a default ACL is handed
    // on to whatever is created in the folder, and its mere presence is refused.
    ASSERT_TRUE(setAcl(home.recordFolder(), "u::rwx,g::---,o::---", ACL_TYPE_ACCESS));
    ASSERT_TRUE(setAcl(home.recordFolder(), "u::rwx,g::---,o::---", ACL_TYPE_DEFAULT));
    ResetFailure();
    EXPECT_FALSE(QuarantinePath(endpoint, home.path, home.uid));
    EXPECT_EQ(FailureCode(), "privateACL");
    EXPECT_EQ(FailureMessage(), "Private quarantine directories cannot contain explicit ACL access grants.");
}

TEST_F(PathPolicyOnDisk, PrivateAclReportsADescriptorItCannotRead) {
    int fd = ::open(home.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The number was a valid descriptor a moment ago and is closed now, so reading its ACL fails
    // with EBADF. An ACL that cannot be read counts as not private. Nothing may open a file
    // between the close and this call, or the number could be in use again.
    EXPECT_FALSE(PrivateACL(fd));
    EXPECT_EQ(FailureCode(), "privateACL");
    EXPECT_EQ(FailureMessage(), std::strerror(EBADF));
}

TEST_F(PathPolicyOnDisk, OpenDirectoryNeverFollowsALink) {
    MakeDirectory(home.path + "/Documents/real", 0755, home.uid);
    ASSERT_EQ(::symlink("real", (home.path + "/Documents/link").c_str()), 0);

    EXPECT_TRUE(OpenDirectory(home.path + "/Documents/real").valid());
    struct Case {
        std::string path;
        const char* code;
        std::string message;
    };
    // The "link/inner" row shows that links are refused in the middle of a path too. The real
    // folder has no "inner", so following the link would give ENOENT instead of ENOTDIR. The last
    // two rows fail as text, with the code "path".
    const Case cases[] = {
        // Linux answers a no-follow directory open of a link with ENOTDIR.
        {home.path + "/Documents/link", "unsafeParent", std::strerror(ENOTDIR)},
        {home.path + "/Documents/link/inner", "unsafeParent", std::strerror(ENOTDIR)},
        {home.path + "/Documents/missing", "unsafeParent", std::strerror(ENOENT)},
        {home.path + "/Documents/", "path", "An absolute, canonical path is required."},
        {"/", "path", "An absolute, canonical path is required."},
    };
    for (const Case& c : cases) {
        ResetFailure();
        EXPECT_FALSE(OpenDirectory(c.path).valid()) << c.path;
        EXPECT_EQ(FailureCode(), c.code) << c.path;
        EXPECT_EQ(FailureMessage(), c.message) << c.path;
    }
}

TEST_F(PathPolicyOnDisk, VerifyParentNoticesAFolderSwappedUnderItsName) {
    const std::string folder = home.path + "/Documents/parent";
    MakeDirectory(folder, 0755, home.uid);
    Descriptor fd = OpenDirectory(folder);
    Attributes saved;
    ASSERT_TRUE(StatDescriptor(fd.get(), saved));
    EXPECT_TRUE(VerifyParent(folder, saved));

    // Renaming instead of deleting keeps the old folder's inode in use, so the new folder cannot
    // be given the same number and pass for the old one.
    ASSERT_EQ(::rename(folder.c_str(), (folder + "-old").c_str()), 0);
    MakeDirectory(folder, 0755, home.uid);
    EXPECT_FALSE(VerifyParent(folder, saved));
    EXPECT_EQ(FailureCode(), "parentChanged");
    EXPECT_EQ(FailureMessage(), "An original parent path changed during the operation.");

    // A link to the original folder in its place is no better.
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    // This link leads to the very folder whose attributes were saved, so a check that followed
    // links would find a match.
    ASSERT_EQ(::symlink("parent-old", folder.c_str()), 0);
    ResetFailure();
    EXPECT_FALSE(VerifyParent(folder, saved));
}

TEST_F(PathPolicyOnDisk, AbsentRefusesAnythingAtTheName) {
    Descriptor folder = OpenDirectory(home.path + "/Documents");
    ASSERT_TRUE(folder.valid());
    EXPECT_TRUE(Absent(folder.get(), "nothing"));
    // A lookup that followed the link would find nothing and call the name free. The name itself
    // is taken, and that is what counts.
    ASSERT_EQ(::symlink("nowhere", (home.path + "/Documents/dangling").c_str()), 0);
    EXPECT_FALSE(Absent(folder.get(), "dangling"));
    EXPECT_EQ(FailureCode(), "collision");
    EXPECT_EQ(FailureMessage(), "The destination already exists; nothing was overwritten.");
    ResetFailure();
    // A name of 300 bytes exceeds the usual limit of 255, so the lookup fails for another reason
    // than a missing entry. Such a failure must not pass for absence, and it has its own code.
    EXPECT_FALSE(Absent(folder.get(), std::string(300, 'n')));
    EXPECT_EQ(FailureCode(), "destinationStat");
    EXPECT_EQ(FailureMessage(), std::strerror(ENAMETOOLONG));
}

}  // namespace
}  // namespace sorvanto::AtomicMove
