/*
** A C host built against an installed libtelvor (pkg-config or find_package): it links the library
** instead of loading it, includes <telvor/telvor.h>, and runs TELVOR_Version, InitLib and
** CloseLib, checking the results and that the library logged through its callback.
** Exit status 0 when every check passed.
*/
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <telvor/telvor.h>

static int logged = 0;

static int32_t TELVOR_CDECL on_log(const char* text) {
  if (strncmp(text, "telvor.dll::", 12) == 0) logged++;
  return 0;
}

int main(void) {
  int failures = 0;
#define CHECK(cond) \
  do { if (!(cond)) { fprintf(stderr, "check failed: %s\n", #cond); failures++; } } while (0)
  CHECK(strcmp(TELVOR_Version(), "7,3,7,36") == 0);
  LinkSettings settings;
  memset(&settings, 0, sizeof settings);
  settings.slot[0] = (int32_t)sizeof settings;
  settings.callback[TELVOR_CB_LOG] = (void*)&on_log;
  CHECK(InitLib(&settings) == 0);
  CHECK(CloseLib() == 0);
  CHECK(logged > 0);
  if (failures == 0) printf("link_host: ok\n");
  return failures == 0 ? 0 : 1;
}
