/* The floor of mpar's job: read "ryn.in" in the current directory through to
 * its end and write the 4384 bytes of a canonical file back over it. Nothing
 * is parsed, checked or edited; whatever mpar costs beyond this program is
 * the price of doing the job properly. */
#include <fcntl.h>
#include <unistd.h>

#include "canonical_file.h" /* canonical_file[], canonical_file_size */

int main(void) {
  static char block[8192];
  int fd = open("ryn.in", O_RDWR | O_CLOEXEC);
  if (fd < 0) return 1;
  ssize_t n;
  off_t offset = 0;
  while ((n = pread(fd, block, sizeof block, offset)) > 0) offset += n;
  if (n < 0) return 1;
  if (pwrite(fd, canonical_file, canonical_file_size, 0) != (ssize_t)canonical_file_size) return 1;
  return close(fd) == 0 ? 0 : 1;
}
