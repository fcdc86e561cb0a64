// cp, mv and rm on two FAT volumes: what they print and return, and that no file is lost that the user did
// not ask to lose. fsck.fat and mtools judge the volumes afterwards.
#include "foundation/services/services.h"
#include "shell/commands/standard/level2/level2.h"
#include "tests/shell/commands/standard/level2/level2_fixture.h"

namespace {

// Cuts each UTF-16 unit down to one char, which keeps only ASCII intact; that is enough for the
// failure messages it feeds.
std::string Narrow(const std::u16string& Text) { return {Text.begin(), Text.end()}; }

// Both volumes hold a directory d with different files in it, and the text files on FS0 say "kept"
// while those on FS1 say "other". Reading one back through mtools thus shows which volume its
// content came from, not just that it exists.
class Level2Files : public Level2Test {
 protected:
  // One command line per volume, FS0 first; SetUp puts the image path in place of each IMAGE
  // before running it. $$ is the host shell's process id, which keeps the temporary files of
  // parallel runs apart. The directory a[1] is filled under the name abr and then renamed to one
  // whose brackets can be read as a pattern.
  std::vector<std::string> Fills() override {
    return {
        "echo kept > /tmp/$$.txt && mcopy -i IMAGE /tmp/$$.txt ::a.txt && mmd -i IMAGE ::d ::d/e ::efi ::abr "
        "::ro && mcopy -i IMAGE /tmp/$$.txt ::d/x.txt && mcopy -i IMAGE /tmp/$$.txt ::abr/inner.txt && "
        "mren -i IMAGE ::abr '::a[1]' && "
        "mcopy -i IMAGE /tmp/$$.txt ::d/e/deep.txt && mcopy -i IMAGE /tmp/$$.txt ::ro/locked.txt && "
        "mattrib -i IMAGE +r ::ro/locked.txt && rm /tmp/$$.txt",
        "echo other > /tmp/$$.txt && mmd -i IMAGE ::d && mcopy -i IMAGE /tmp/$$.txt ::d/y.txt && "
        "mcopy -i IMAGE /tmp/$$.txt ::b.txt && rm /tmp/$$.txt"};
  }
  // The check has to come before the base teardown: FsckClean flushes through Root, which the base
  // closes and sets to null.
  void TearDown() override {
    if (Volumes[0].Root) {
      EXPECT_TRUE(FsckClean(0));
      EXPECT_TRUE(FsckClean(1));
    }
    Level2Test::TearDown();
  }
};

// The same name d exists on both volumes, so a tree walk that lost the map on its way down would
// delete from FS0, the current volume, instead.
TEST_F(Level2Files, RmOfATreeOnAnotherVolumeLeavesTheCurrentVolumeAlone) {
  EXPECT_EQ(Run(CmdRm, {u"rm", u"-q", u"fs1:\\d"}), SHELL_SUCCESS) << Narrow(Shown);
  EXPECT_FALSE(MtoolsSees(1, "d"));
  EXPECT_EQ(Mtype(0, "d/x.txt"), "kept\n");
}

// The refused file stands first and the deletable one second. Going on shows in b.txt being gone,
// and keeping the first failure shows in the status, which the later success must not overwrite.
TEST_F(Level2Files, RmGoesOnButReturnsTheFirstFailure) {
  EXPECT_EQ(Run(CmdRm, {u"rm", u"fs0:\\ro\\locked.txt", u"fs1:\\b.txt"}), SHELL_ACCESS_DENIED);
  EXPECT_NE(Shown.find(u"rm: 'FS0:\\ro\\locked.txt' is read-only\r\n"), std::u16string::npos) << Narrow(Shown);
  EXPECT_NE(Shown.find(u"Delete successful."), std::u16string::npos);
  EXPECT_FALSE(MtoolsSees(1, "b.txt"));
  EXPECT_EQ(Mtype(0, "ro/locked.txt"), "kept\n");
}

TEST_F(Level2Files, RmRefusesRootsAndTheCurrentDirectoryAndMissingNames) {
  // Standing in d\e makes fs0:\d a parent of the current directory, so removing it would take the
  // current directory along.
  Cwd = u"FS0:\\d\\e";
  const struct {
    std::vector<std::u16string> Words;
    SHELL_STATUS Result;
    std::u16string Shown;
  } Cases[] = {
      {{u"rm", u"fs0:\\"}, SHELL_INVALID_PARAMETER, u"Delete error.  Invalid target 'FS0:\\'\r\n"},
      {{u"rm", u"-q", u"fs0:\\d"}, SHELL_INVALID_PARAMETER, u"Delete error.  Invalid target 'FS0:\\d'\r\n"},
      {{u"rm", u"fs0:\\a.txt", u"nosuch"}, SHELL_NOT_FOUND, u"rm: File not found - 'nosuch'\r\n"},
      {{u"rm"}, SHELL_INVALID_PARAMETER, u"rm: Too few arguments.\r\n"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Run(CmdRm, Case.Words), Case.Result) << Narrow(Case.Words.back());
    // Run empties Shown before each command, so this compares the complete output, and a stray
    // line printed before the refusal fails too.
    EXPECT_EQ(Shown, Case.Shown);
  }
  // a.txt was named in front of a missing file and is still there: the words are all resolved
  // before the first delete.
  EXPECT_EQ(Mtype(0, "a.txt"), "kept\n");
  EXPECT_TRUE(MtoolsSees(0, "d/e"));
}

// The target already has a d of its own, so the copy merges into it: x.txt and e arrive, and
// y.txt, which the source lacks, has to survive.
TEST_F(Level2Files, CpCopiesATreeToTheOtherVolumeAndSaysOk) {
  EXPECT_EQ(Run(CmdCp, {u"cp", u"-r", u"-q", u"fs0:\\d", u"fs1:\\"}), SHELL_SUCCESS) << Narrow(Shown);
  EXPECT_EQ(Shown, u"- [ok]\r\n");
  EXPECT_EQ(Mtype(1, "d/x.txt"), "kept\n");
  EXPECT_EQ(Mtype(1, "d/e/deep.txt"), "kept\n");
  EXPECT_EQ(Mtype(1, "d/y.txt"), "other\n");
}

TEST_F(Level2Files, CpTakesRealNamesLiterally) {
  // The typed source is a pattern; the directory it found, a[1], is then a name and not a pattern for "a1".
  EXPECT_EQ(Run(CmdCp, {u"cp", u"-r", u"-q", u"fs0:\\a?1?", u"fs1:\\"}), SHELL_SUCCESS) << Narrow(Shown);
  // mtools reads brackets as a pattern as well, so the check spells each of them as a question
  // mark: a?1? matches a[1].
  EXPECT_EQ(Mtype(1, "a?1?/inner.txt"), "kept\n");
}

// VolumeOf gives the same volume for FS0: and HD0A1:, and the letter case differs too, so
// comparing the typed words would miss that both are one file. Opening it as its own destination
// could cost the content.
TEST_F(Level2Files, CpRefusesOneFileUnderTwoMapNames) {
  EXPECT_EQ(Run(CmdCp, {u"cp", u"-q", u"fs0:\\a.txt", u"hd0a1:\\A.TXT"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Shown, u"cp: The source and destination are the same.\r\n");
  EXPECT_EQ(Mtype(0, "a.txt"), "kept\n");
}

TEST_F(Level2Files, CpRefusesWithoutTouchingTheDestination) {
  // In order: a directory without -r, a tree copied into its own subdirectory, several sources
  // onto a plain file, a missing source, and a read-only target. The second would otherwise keep
  // finding the entries it has just made.
  const struct {
    std::vector<std::u16string> Words;
    SHELL_STATUS Result;
    std::u16string Shown;
  } Cases[] = {
      {{u"cp", u"fs0:\\d", u"fs1:\\"}, SHELL_INVALID_PARAMETER, u"cp: Copying a directory requires -r.\r\n"},
      {{u"cp", u"-r", u"fs0:\\d", u"fs0:\\d\\e"},
       SHELL_INVALID_PARAMETER,
       u"cp: The source and destination are the same.\r\n"},
      {{u"cp", u"-q", u"fs0:\\a.txt", u"fs0:\\d\\x.txt", u"fs1:\\b.txt"},
       SHELL_INVALID_PARAMETER,
       u"cp: 'fs1:\\b.txt' is not a directory.\r\n"},
      {{u"cp", u"fs0:\\nosuch", u"fs1:\\"}, SHELL_NOT_FOUND, u"cp: File not found - 'fs0:\\nosuch'\r\n"},
      {{u"cp", u"-q", u"fs1:\\b.txt", u"fs0:\\ro\\locked.txt"},
       SHELL_ACCESS_DENIED,
       u"cp: The destination is read-only.\r\n"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Run(CmdCp, Case.Words), Case.Result) << Narrow(Case.Words[1]);
    EXPECT_EQ(Shown, Case.Shown);
  }
  EXPECT_EQ(Mtype(1, "b.txt"), "other\n");
  EXPECT_EQ(Mtype(0, "ro/locked.txt"), "kept\n");
}

// Without -q the same copy asks first, as AnsweringNoLeavesTheTargetAlone shows.
TEST_F(Level2Files, CpReplacesAnExistingFileWhole) {
  EXPECT_EQ(Run(CmdCp, {u"cp", u"-q", u"fs1:\\b.txt", u"fs0:\\a.txt"}), SHELL_SUCCESS) << Narrow(Shown);
  EXPECT_EQ(Mtype(0, "a.txt"), "other\n");
}

TEST_F(Level2Files, AnsweringNoLeavesTheTargetAlone) {
  // The handler runs to its end inside Run, so the answer has to be typed ahead.
  TypeKeys("n");
  EXPECT_EQ(Run(CmdRm, {u"rm", u"fs0:\\d"}), SHELL_ABORTED);
  EXPECT_EQ(Shown, u"Remove Subtree 'FS0:\\d' [y/n]?n\r\n");
  TypeKeys("n");
  // Declining counts differently in the two commands: rm returns SHELL_ABORTED, while cp skips the
  // file, still prints its ok line and returns success.
  EXPECT_EQ(Run(CmdCp, {u"cp", u"fs1:\\b.txt", u"fs0:\\a.txt"}), SHELL_SUCCESS);
  EXPECT_NE(Shown.find(u"Overwrite?"), std::u16string::npos) << Narrow(Shown);
  EXPECT_NE(Shown.find(u"- [ok]\r\n"), std::u16string::npos);
  EXPECT_EQ(Mtype(0, "a.txt"), "kept\n");
  EXPECT_TRUE(MtoolsSees(0, "d/e"));
}

TEST_F(Level2Files, CdJoinsFirstAndCleansAfterwards) {
  // The typed word is joined to the current directory before the dots are resolved. From FS0:\d,
  // "e\..\e" becomes FS0:\d\e\..\e and then FS0:\d\e; from FS0:\d\e, "..\.." climbs to the root,
  // which keeps its backslash. Quotes around a name are dropped.
  const struct {
    std::u16string Typed, Cwd;
  } Cases[] = {
      {u"d", u"FS0:\\d"},       {u"e\\..\\e", u"FS0:\\d\\e"}, {u"..\\..", u"FS0:\\"},
      {u"\\efi", u"FS0:\\efi"}, {u"\"d\"", u"FS0:\\d"},
  };
  for (const auto& Case : Cases) {
    // The case before has moved the current directory, so each one sets its own start.
    Cwd = u"FS0:\\";
    if (Case.Typed == u"..\\..") Cwd = u"FS0:\\d\\e";
    if (Case.Typed == u"\\efi" || Case.Typed == u"e\\..\\e") Cwd = u"FS0:\\d";
    EXPECT_EQ(Run(CmdCd, {u"cd", Case.Typed}), SHELL_SUCCESS) << Narrow(Shown);
    EXPECT_EQ(Cwd, Case.Cwd) << Narrow(Case.Typed);
  }
  // a.txt exists but is a file. It gets the same status as a missing name, and only the message
  // tells the two apart.
  Cwd = u"FS0:\\";
  EXPECT_EQ(Run(CmdCd, {u"cd", u"a.txt"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Shown, u"cd: 'FS0:\\a.txt' is not a directory.\r\n");
  EXPECT_EQ(Run(CmdCd, {u"cd", u"nosuch"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Shown, u"cd: Directory not found - 'FS0:\\nosuch'\r\n");
  EXPECT_EQ(Run(CmdCd, {u"cd", u"fs1:"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Shown, u"cd: No mapping found.\r\n");
  // A directory on another volume is remembered for that volume and printed; the current directory
  // stays on FS0.
  EXPECT_EQ(Run(CmdCd, {u"cd", u"fs1:\\d"}), SHELL_SUCCESS);
  EXPECT_EQ(Shown, u"FS1:\\d\r\n");
  EXPECT_EQ(Cwd, u"FS0:\\");
  // An empty Cwd makes GetCurDir return null, as in a shell that has no current directory yet.
  Cwd.clear();
  EXPECT_EQ(Run(CmdCd, {u"cd"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Shown, u"cd: Current directory not specified.\r\n");
}

TEST_F(Level2Files, LsOfARootedPathStartsAtTheVolumeRoot) {
  // Were "\efi" joined to the current directory as it stands, the listing would look for
  // FS0:\d\efi, which does not exist.
  Cwd = u"FS0:\\d";
  EXPECT_EQ(Run(CmdLs, {u"ls", u"\\efi"}), SHELL_SUCCESS) << Narrow(Shown);
  EXPECT_NE(Shown.find(u"Directory of: FS0:\\efi\\"), std::u16string::npos) << Narrow(Shown);
  EXPECT_EQ(Run(CmdLs, {u"ls", u"*.nsh"}), SHELL_NOT_FOUND);
  EXPECT_NE(Shown.find(u"ls: File Not Found - 'FS0:\\d\\'"), std::u16string::npos) << Narrow(Shown);
  // One unknown letter spoils the whole word: h and r are accepted after -a in
  // LsFiltersByAttributeAndDescends, q is not.
  EXPECT_EQ(Run(CmdLs, {u"ls", u"-aq"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Shown, u"ls: Invalid argument - '-aq'\r\n");
  EXPECT_EQ(Run(CmdLs, {u"ls", u"a", u"b"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Shown, u"ls: Too many arguments.\r\n");
}

TEST_F(Level2Files, LsListsEntriesAndTotals) {
  EXPECT_EQ(Run(CmdLs, {u"ls", u"fs0:\\d"}), SHELL_SUCCESS) << Narrow(Shown);
  EXPECT_NE(Shown.find(u"x.txt\r\n"), std::u16string::npos) << Narrow(Shown);
  EXPECT_NE(Shown.find(u"<DIR>"), std::u16string::npos);
  // Only x.txt counts, with the five bytes of "kept" and its newline. The directory e is listed
  // but is no file, and deep.txt lies below the level shown without -r.
  EXPECT_NE(Shown.find(u"          1 File(s)           5 bytes\r\n"), std::u16string::npos) << Narrow(Shown);
  EXPECT_EQ(Run(CmdLs, {u"ls", u"-r", u"-sfo", u"fs0:\\d\\*.txt"}), SHELL_SUCCESS) << Narrow(Shown);
  EXPECT_NE(Shown.find(u"ShellCommand,\"ls\"\r\n"), std::u16string::npos);
  // The pattern is applied again in each directory below, so *.txt typed for d also finds
  // d\e\deep.txt. The map is printed in upper case though it was typed in lower case.
  EXPECT_NE(Shown.find(u"FileInfo,\"FS0:\\d\\e\\deep.txt\",\"5\""), std::u16string::npos) << Narrow(Shown);
}

TEST_F(Level2Files, LsFiltersByAttributeAndDescends) {
  // An assertion, because the rows below mean nothing unless x.txt is really hidden.
  ASSERT_EQ(Run(CmdAttrib, {u"attrib", u"+h", u"fs0:\\d\\x.txt"}), SHELL_SUCCESS);
  // Without -a hidden entries are left out, and with plain -a they appear. A letter after -a
  // narrows the list to entries that have the attribute, so -ah drops the directory e, and -ar
  // matches nothing in d and returns not found.
  const struct {
    std::vector<std::u16string> Words;
    SHELL_STATUS Result;
    bool ShowsHidden, ShowsDirectory;
  } Cases[] = {
      {{u"ls", u"fs0:\\d"}, SHELL_SUCCESS, false, true},
      {{u"ls", u"-a", u"fs0:\\d"}, SHELL_SUCCESS, true, true},
      {{u"ls", u"-ah", u"fs0:\\d"}, SHELL_SUCCESS, true, false},
      {{u"ls", u"-ar", u"fs0:\\d"}, SHELL_NOT_FOUND, false, false},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Run(CmdLs, Case.Words), Case.Result) << Narrow(Case.Words[1]);
    EXPECT_EQ(Shown.find(u"x.txt") != std::u16string::npos, Case.ShowsHidden) << Narrow(Shown);
    EXPECT_EQ(Shown.find(u"e\r\n") != std::u16string::npos, Case.ShowsDirectory) << Narrow(Shown);
  }
  // Scripts below a directory that holds none are found, and the directory itself prints nothing.
  EXPECT_EQ(Run(CmdLs, {u"ls", u"-r", u"fs0:\\*.txt"}), SHELL_SUCCESS) << Narrow(Shown);
  // x.txt is still hidden here, so d has no *.txt to show while d\e below it has one.
  EXPECT_NE(Shown.find(u"Directory of: FS0:\\d\\e\\*.txt\r\n"), std::u16string::npos) << Narrow(Shown);
  EXPECT_NE(Shown.find(u"deep.txt"), std::u16string::npos);
}

TEST_F(Level2Files, MvRenamesWithinAVolumeToTheJoinedTarget) {
  EXPECT_EQ(Run(CmdMv, {u"mv", u"fs0:\\a.txt", u"fs0:\\d"}), SHELL_SUCCESS) << Narrow(Shown);
  // The target is an existing directory, so the source's name is added to it. The source is
  // printed as the shell found it, with the map in upper case, the target as it was typed.
  EXPECT_EQ(Shown, u"Moving FS0:\\a.txt -> fs0:\\d\\a.txt\r\n- [ok]\r\n");
  EXPECT_EQ(Mtype(0, "d/a.txt"), "kept\n");
  EXPECT_FALSE(MtoolsSees(0, "a.txt"));
}

TEST_F(Level2Files, MvBetweenVolumesCopiesThenDeletes) {
  // fs1:\moved does not exist, so d takes that name itself: the file ends up in moved\e and not in
  // moved\d\e.
  EXPECT_EQ(Run(CmdMv, {u"mv", u"fs0:\\d", u"fs1:\\moved"}), SHELL_SUCCESS) << Narrow(Shown);
  EXPECT_EQ(Mtype(1, "moved/e/deep.txt"), "kept\n");
  EXPECT_FALSE(MtoolsSees(0, "d"));
}

TEST_F(Level2Files, MvBetweenVolumesThatCannotDeleteItsSourceSaysSo) {
  // The directory moves, but its read-only file stays behind: a copy, not a move.
  EXPECT_EQ(Run(CmdMv, {u"mv", u"fs0:\\ro", u"fs1:\\"}), SHELL_ACCESS_DENIED);
  // The delete step reports under the name rm, and no ok line follows although the copy is
  // complete.
  EXPECT_EQ(Shown, u"Moving FS0:\\ro -> fs1:\\ro\r\nrm: 'FS0:\\ro\\locked.txt' is read-only\r\n");
  EXPECT_EQ(Mtype(0, "ro/locked.txt"), "kept\n");
  EXPECT_EQ(Mtype(1, "ro/locked.txt"), "kept\n");
}

TEST_F(Level2Files, MvOfSeveralEntriesNeedsADirectoryAndMovesNothingElse) {
  EXPECT_EQ(Run(CmdMv, {u"mv", u"fs0:\\a.txt", u"fs0:\\d\\x.txt", u"fs1:\\b.txt"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Shown, u"mv: The destination is an existing file 'fs1:\\b.txt'.\r\n");
  // The pattern finds x.txt, which makes two sources with a.txt. A single source may be given a
  // new name, as in MvBetweenVolumesCopiesThenDeletes, but two cannot share one.
  EXPECT_EQ(Run(CmdMv, {u"mv", u"fs0:\\d\\*.txt", u"fs0:\\a.txt", u"fs1:\\new"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Shown, u"mv: 'fs1:\\new' is not a directory.\r\n");
  EXPECT_EQ(Mtype(0, "a.txt"), "kept\n");
  EXPECT_EQ(Mtype(1, "b.txt"), "other\n");
}

TEST_F(Level2Files, MvRefusals) {
  Cwd = u"FS0:\\d";
  // Each refusal returns SHELL_INVALID_PARAMETER, the read-only one included, where rm and cp
  // answer SHELL_ACCESS_DENIED. The last row names one file through both maps of the volume and
  // gets the message for directories.
  const struct {
    std::vector<std::u16string> Words;
    std::u16string Shown;
  } Cases[] = {
      {{u"mv", u"fs0:\\d", u"fs1:\\"}, u"Cannot move current working directory or its subdirectory.\r\n"},
      {{u"mv", u"fs0:\\ro\\locked.txt", u"fs1:\\"},
       u"Cannot move to or from a read-only file or directory 'FS0:\\ro\\locked.txt'\r\n"},
      {{u"mv", u"fs0:\\efi", u"fs0:\\efi"}, u"Cannot move a directory into itself or its subdirectory.\r\n"},
      {{u"mv", u"fs0:\\a.txt", u"hd0a1:\\a.txt"}, u"Cannot move a directory into itself or its subdirectory.\r\n"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Run(CmdMv, Case.Words), SHELL_INVALID_PARAMETER) << Narrow(Case.Words[1]);
    EXPECT_EQ(Shown, Case.Shown);
  }
  EXPECT_EQ(Mtype(0, "a.txt"), "kept\n");
  EXPECT_EQ(Mtype(0, "ro/locked.txt"), "kept\n");
}

TEST_F(Level2Files, ABreakBeforeTheCopyEndsKeepsTheSource) {
  // The break is pending before the first command starts. None of the three commands uses it up,
  // so one signal has to stop them all.
  ASSERT_EQ(Bs()->SignalEvent(Shell.ExecutionBreak), EFI_SUCCESS);
  EXPECT_EQ(Run(CmdMv, {u"mv", u"fs0:\\d", u"fs1:\\moved"}), SHELL_ABORTED) << Narrow(Shown);
  EXPECT_EQ(Mtype(0, "d/e/deep.txt"), "kept\n");
  EXPECT_EQ(Run(CmdCp, {u"cp", u"-r", u"-q", u"fs0:\\d", u"fs1:\\"}), SHELL_ABORTED);
  EXPECT_EQ(Shown.find(u"[ok]"), std::u16string::npos);
  EXPECT_EQ(Run(CmdRm, {u"rm", u"-q", u"fs0:\\d"}), SHELL_ABORTED);
  EXPECT_EQ(Mtype(0, "d/x.txt"), "kept\n");
  // CheckEvent resets the signalled event, so that the break does not linger into the teardown.
  Bs()->CheckEvent(Shell.ExecutionBreak);
}

TEST_F(Level2Files, CtrlCHalfWayThroughAMoveKeepsTheWholeSource) {
  // WriteFile signals the break on the first write to a file, output text not counted. That write
  // still goes through, so the command has part of the tree copied when it notices, and must not
  // start deleting.
  BreakAfterWrites = 1;
  EXPECT_EQ(Run(CmdMv, {u"mv", u"fs0:\\d", u"fs1:\\moved"}), SHELL_ABORTED) << Narrow(Shown);
  EXPECT_EQ(Shown.find(u"[ok]"), std::u16string::npos);
  EXPECT_EQ(Mtype(0, "d/x.txt"), "kept\n");
  EXPECT_EQ(Mtype(0, "d/e/deep.txt"), "kept\n");
  // The old break is cleared before the counter is set again; otherwise cp would stop before its
  // first write and the second half would test the wrong moment.
  Bs()->CheckEvent(Shell.ExecutionBreak);
  BreakAfterWrites = 1;
  EXPECT_EQ(Run(CmdCp, {u"cp", u"-r", u"-q", u"fs0:\\d", u"fs1:\\"}), SHELL_ABORTED);
  EXPECT_EQ(Shown, u"");
  Bs()->CheckEvent(Shell.ExecutionBreak);
}

// The second volume is a floppy that a large file fills.
class Level2FullVolume : public Level2Files {
 protected:
  // Adds 300,000 bytes to FS0 and 1,300,000 to FS1, together more than a 1440 KiB floppy holds, so
  // big.bin cannot fit beside fill.bin. The added text begins with && and therefore needs the base
  // command line in front of it.
  std::vector<std::string> Fills() override {
    auto Base = Level2Files::Fills();
    Base[0] +=
        " && head -c 300000 /dev/urandom > /tmp/$$.big && mcopy -i IMAGE /tmp/$$.big ::big.bin && rm /tmp/$$.big";
    Base[1] +=
        " && head -c 1300000 /dev/zero > /tmp/$$.fill && mcopy -i IMAGE /tmp/$$.fill ::fill.bin && rm /tmp/$$.fill";
    return Base;
  }
};

// The existing b.txt must outlive a copy that runs out of space halfway, so its old content cannot
// be given up before the new content is complete.
TEST_F(Level2FullVolume, CpAndMvKeepTheOldDestinationWhenTheVolumeIsFull) {
  EXPECT_EQ(Run(CmdCp, {u"cp", u"-q", u"fs0:\\big.bin", u"fs1:\\b.txt"}), SHELL_VOLUME_FULL) << Narrow(Shown);
  EXPECT_EQ(Shown, u"cp: Copy failure: insufficient capacity on destination media.\r\n");
  EXPECT_EQ(Mtype(1, "b.txt"), "other\n");
  // mv is run without -q and asks before replacing b.txt; the yes lets it go on to the copy that
  // fails.
  TypeKeys("y");
  // mv reports every failure of its copy other than a refusal or a break as an invalid parameter.
  EXPECT_EQ(Run(CmdMv, {u"mv", u"fs0:\\big.bin", u"fs1:\\b.txt"}), SHELL_INVALID_PARAMETER) << Narrow(Shown);
  EXPECT_NE(Shown.find(u"mv: Copy failure: insufficient capacity on destination media.\r\n"), std::u16string::npos);
  EXPECT_EQ(Mtype(1, "b.txt"), "other\n");
  EXPECT_TRUE(MtoolsSees(0, "big.bin"));
}

}  // namespace
