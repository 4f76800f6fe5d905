/*
** A host written in C that watches a serial device: loads libtelvor.so with dlopen, opens one end
** of a pseudo-terminal with OpenComDevice (through a link named COM9), plays the device on the
** other end until one event record arrives, checks the record and the acknowledgement, and closes.
** Usage: c_com_host <path to libtelvor.so>. Exit status 0 when every check passed.
*/
#define _XOPEN_SOURCE 700
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "telvor/api/telvor.h"

static int failures = 0;

#define CHECK(cond)                                                              \
  do {                                                                           \
    if (!(cond)) {                                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);   \
      failures++;                                                                \
    }                                                                            \
  } while (0)

static atomic_int events = 0;
static ComEvent first_event;

static int32_t TELVOR_CDECL on_event(const ComEvent* event) {
  if (atomic_load(&events) == 0) memcpy(&first_event, event, sizeof first_event);
  atomic_fetch_add(&events, 1);
  return 0;
}

static void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

typedef int32_t(TELVOR_CDECL* init_fn)(LinkSettings*);
typedef int32_t(TELVOR_CDECL* void_fn)(void);
typedef int32_t(TELVOR_CDECL* open_com_fn)(int32_t, int32_t, const char*, ComSettings*);
typedef int32_t(TELVOR_CDECL* close_com_fn)(int32_t, int32_t, const char*);

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: c_com_host <libtelvor.so>\n");
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  init_fn init = (init_fn)dlsym(lib, "InitLib");
  void_fn close_lib = (void_fn)dlsym(lib, "CloseLib");
  open_com_fn open_com = (open_com_fn)dlsym(lib, "OpenComDevice");
  close_com_fn close_com = (close_com_fn)dlsym(lib, "CloseComDevice");
  if (!init || !close_lib || !open_com || !close_com) {
    fprintf(stderr, "missing export\n");
    return 1;
  }

  /* The device's end of the pair, and a link named as the library expects a serial port. */
  int device = posix_openpt(O_RDWR | O_NOCTTY);
  if (device < 0 || grantpt(device) != 0 || unlockpt(device) != 0) {
    fprintf(stderr, "no pseudo-terminal\n");
    return 2;
  }
  /* No echo or line editing before the library sets the line up: the device reads only what the
  ** library writes. */
  int slave = open(ptsname(device), O_RDWR | O_NOCTTY);
  struct termios tio;
  if (slave < 0 || tcgetattr(slave, &tio) != 0) return 2;
  tio.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  tio.c_oflag &= ~(tcflag_t)OPOST;
  tio.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  if (tcsetattr(slave, TCSANOW, &tio) != 0) return 2;
  close(slave);
  char folder[] = "/tmp/c_com_host.XXXXXX";
  if (!mkdtemp(folder)) return 2;
  char port[64];
  snprintf(port, sizeof port, "%s/COM9", folder);
  if (symlink(ptsname(device), port) != 0) return 2;

  LinkSettings settings;
  memset(&settings, 0, sizeof settings);
  settings.slot[0] = (int32_t)sizeof settings;
  settings.slot[32 / 4] = 10000;
  settings.slot[120 / 4] = 60000;
  settings.slot[124 / 4] = 60000;
  settings.callback[TELVOR_CB_COM_EVENT] = (void*)on_event;
  CHECK(init(&settings) == 0);

  ComSettings com;
  memset(&com, 0, sizeof com);
  for (int i = 0; i < 8; ++i) com.host[i] = 0x0A0B0C00 + i;
  com.terminator = '|';
  CHECK(open_com(0, 0, port, &com) == 0);
  CHECK(com.baud == 4800); /* 0 asks for the default */

  /* The library opens the port some time after OpenComDevice: the device repeats its block until
  ** the library has taken one (at most 10 s). */
  static const char block[] = "\n12|ALRM|K4|TEXT|7|U15|\r";
  for (int i = 0; i < 100 && atomic_load(&events) == 0; ++i) {
    if (write(device, block, sizeof block - 1) < 0) break;
    pause_ms(100);
  }
  CHECK(atomic_load(&events) >= 1);
  char ack = 0;
  struct pollfd p = {device, POLLIN, 0};
  CHECK(poll(&p, 1, 2000) == 1 && read(device, &ack, 1) == 1 && ack == 0x06);
  CHECK(close_com(0, 0, port) == 0);
  CHECK(close_lib() == 0);

  CHECK(first_event.size == 108);
  CHECK(first_event.flags == 0x17); /* A, B, N and U */
  CHECK(strcmp(first_event.command, "ALRM") == 0);
  CHECK(strcmp(first_event.text, "TEXT") == 0);
  CHECK(first_event.a == 1 && first_event.b == 2 && first_event.n == 7 && first_event.c == 0 &&
        first_event.u == 15);
  for (int i = 0; i < 8; ++i) CHECK(first_event.host[i] == 0x0A0B0C00 + i);

  unlink(port);
  rmdir(folder);
  close(device);
  dlclose(lib);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
