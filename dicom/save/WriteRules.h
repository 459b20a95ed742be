#pragma once

// The rules every write of a user's file keeps: the save of a DICOM file
// (DicomUtils::saveFile, SaveInPlace), the folder export's copies (FileCopy)
// and the DICOMDIR put in place. The files of this folder are the means; a
// new writer takes them and keeps these rules in this order.
//
// 1. The path is resolved once, step by step as the kernel takes the steps,
//    a link followed only under the kernel's rule for shared folders
//    (RealLocation). From then on every call goes through the descriptors
//    opened on the way (openat, renameat, fstat, fsync on a descriptor),
//    never through a name again: a folder swapped for a link after the look
//    cannot lead the write elsewhere. What a library writes by path is
//    written in a folder of the program's own and renamed into place through
//    the target folder's descriptor.
//
// 2. The lock before the look. A save takes the file's advisory lock
//    (SaveLock) and then looks at the name again; a file the name no longer
//    holds is let go for the one it holds. The lock is held until the
//    replace or the overwrite has ended.
//
// 3. New content is written under a name of the save's own (SaveTemporaries),
//    whose marker no user's file holds, and synced before the target is
//    touched. Only such names are ever removed, and only the ones this save
//    made.
//
// 4. A file's mode, owner, group, ACL and attributes are set on its
//    descriptor before it takes its name (FileAttributes, fchmod, fchown),
//    never by path: a file is never, even for a moment, readable or
//    writable by anyone who could not before.
//
// 5. Where a file is overwritten in place, its original is first copied
//    aside and synced, and the file is marked with that copy
//    (KeptOriginalMark) and the mark synced before the first byte of it
//    changes. The mark comes off once the file holds whole content again;
//    a refused save that put the original back leaves the mark it found.
//
// 6. A save that completes records so on the file it leaves
//    (KeptOriginalMark::setSaved), as it takes its name or once the
//    overwrite is whole: copies a killed save left before then are no
//    longer taken for the original of a damaged file.
//
// 7. The folder is synced after a rename, a create or the removal of the
//    copies (FolderSync), before the write is reported good.
//
// 8. A failure says why, with the failing call's own errno, and loses no
//    byte: the original is where it was, or kept aside and named.
