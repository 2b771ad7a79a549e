 help
wait 3
dir
wait 3
type README.TXT
wait 4
floppy
wait 3
type RUNLOG.TXT
 q
wait 2
type LILITH.TXT
