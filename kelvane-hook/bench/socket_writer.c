/* The hook benchmark's reference: a C program that connects to the agent socket, writes one
   1 KiB frame (its four-byte length first, as the pipe's frames are), reads the desktop's
   answer and ends. It does no signing and loads nothing beyond the C library, so the hook's
   figure beside it is what the hook adds to the least a report can cost. */
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (strlen(argv[1]) >= sizeof address.sun_path) return 2;
  strcpy(address.sun_path, argv[1]);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
  unsigned char frame[4 + 1024];
  uint32_t const length = 1024;
  frame[0] = (unsigned char)length;
  frame[1] = (unsigned char)(length >> 8);
  frame[2] = (unsigned char)(length >> 16);
  frame[3] = (unsigned char)(length >> 24);
  memset(frame + 4, ' ', 1024);
  frame[4] = '{';
  frame[4 + 1023] = '}';
  if (send(fd, frame, sizeof frame, MSG_NOSIGNAL) != (ssize_t)sizeof frame) return 1;
  char answer[4096];
  ssize_t got = read(fd, answer, sizeof answer);
  close(fd);
  return got > 0 ? 0 : 1;
}
