#ifndef TRALVO_CLI_TEST_HOOKS_H
#define TRALVO_CLI_TEST_HOOKS_H

#include <string>

// Switches through which the tests reach what a machine cannot be made to
// do on demand, read from the environment variable TRALVO_TEST_HOOKS
// (words separated by commas), each time they are asked:
//   protected-symlinks  following OUTPUT's symbolic link is refused as the
//                       kernel refuses it with fs.protected_symlinks = 1: a
//                       link in a sticky, world-writable folder, owned
//                       neither by the caller nor by the folder's owner
//   no-tmpfile          no folder takes an unnamed temporary file, as on a
//                       file system without O_TMPFILE
//   pause=FIFO          once the output is complete and before it is put in
//                       place, the named pipe FIFO is read to its end
// None of them makes the tool write anything it would not write otherwise.
bool TestHookOn(const char *word);
// The text after "word=", or empty when the hook is not set.
std::string TestHookValue(const char *word);

#endif
