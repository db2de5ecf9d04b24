// The run's journal: what a run changed in the installation, on the disk before each
// change, so that a run stopped anywhere (a failure, or the process killed) is undone,
// or finished once its commit was complete.
//
// The journal is a file of a fixed name in the installation folder (JournalName), made
// new before the run's first change and held open without sharing until it is deleted:
// a second updater finds it held. It is text in the system's code page, one record per
// line ending in CR LF, each flushed to the disk before the change it names:
//   F <tab> folder                              a folder about to be made
//   T <tab> temporary <tab> target              a temporary file about to be made
//   R <tab> aside <tab> temporary <tab> target  the target about to be moved to aside
//                                               ("-" when there is no old file), then
//                                               the temporary about to take its name
//   E                                           every R done: the commit is complete
// after a first line that is JournalHeader. What follows the last CR LF (a line cut by
// the kill) was never acted on and is passed over.
#pragma once

#include "platform/win32.h"

inline constexpr char JournalName[] = "updater.jnl";
inline constexpr char JournalHeader[] = "UPDATER JOURNAL 1";

// Appending records to the session's journal (UpdateSession.Journal), which the first
// of them creates. Each is flushed before it returns 1; 0 when the journal cannot be
// made or written (the change it names must then not be made). NoteTemporary has the
// shape the staging of a package entry asks for. NoteCommitted makes no journal: without
// one nothing was changed.
int NoteFolder(const char* folder);
int NoteTemporary(const char* temporary, const char* target);
int NoteReplace(const char* aside, const char* temporary, const char* target);
int NoteCommitted();

enum SettleResult {
  SettleFailed = 0,   // the journal stays on the disk, closed, for the next start
  SettledBack = 1,    // the installation is as it was before the run (or no journal)
  SettledForward = 2, // the journal held E: every target holds its new file
};

// The end of a run with a journal. Reads the journal back and goes back to the state
// before the run, or, once it holds E, forward: the set-aside old files and any
// temporary left are deleted; then the journal is deleted. The direction is the
// journal's as it stands on the disk, never the caller's wish: a run whose E record was
// written but not known to be flushed goes forward, as the next start would.
SettleResult SettleJournal();

enum RepairResult {
  RepairNone = 0,    // no journal: nothing to do
  RepairDone = 1,    // a journal was found and settled (back, or forward when committed)
  RepairHeld = 2,    // another process holds the journal: an updater runs
  RepairFailed = 3,  // a journal that cannot be settled, or that names a path outside
                     // the installation's folders or not of a run's making; nothing
                     // was changed for a record refused, and the journal stays
};

// At start-up, once InstPath and DataPath are known and checked: settles the journal a
// run of any updater left in this installation, if nobody holds it. The journal is
// outside input, as the registry record is: only paths inside InstPath or DataPath that
// the target rules accept, with no link on the way, and temporaries and set-aside files
// of the names a run gives them, beside their targets, are touched; one record that is
// not so refuses the whole journal before anything is changed.
RepairResult RepairInstallation();
