/* Added to the linker's own script for the updater: the unwind tables the C run-time's
   objects bring (.eh_frame, 2 KiB) are dropped. Nothing in the program throws or unwinds:
   its own code is built without exceptions and unwind tables, and no unwinder is linked
   (the run-time's frame registration finds none and registers nothing). */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame) *(.eh_frame$*) }
}
INSERT BEFORE .eh_frame;
