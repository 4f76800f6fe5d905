/* The settings record a test, benchmark or fuzz host passes to InitLib: the values the configurator
** puts there when it has none stored, and an empty callback table. C and C++ hosts both use it;
** a host changes the slots it needs (named below) and fills in its callbacks. */
#ifndef KL40_TESTS_SUPPORT_HOST_SETTINGS_H
#define KL40_TESTS_SUPPORT_HOST_SETTINGS_H

#include <string.h>

#include "telvor/api/telvor.h"

/* Slots of the GPRS timings and the key-change attempts (byte offset / 4). */
enum {
  KL40_SLOT_KEY_CHANGE_ATTEMPTS = 56 / 4,
  KL40_SLOT_OPEN_GPRS = 88 / 4,
  KL40_SLOT_TO_SEND_DG2_GPRS = 92 / 4,
  KL40_SLOT_TO_RETRY_SEND_DG2_GPRS = 96 / 4,
  KL40_SLOT_COUNT_RETRY_SEND_DG2_GPRS = 100 / 4,
  KL40_SLOT_TO_WAIT_KVIT_CMD_GPRS = 104 / 4,
  KL40_SLOT_TO_WAIT_SEND_D_AFTER_IN = 108 / 4,
  KL40_SLOT_COUNT_RETRY_RECIVE_GPRS = 112 / 4,
  KL40_SLOT_COUNT_NO_GOOD_TIME_TAG_GPRS = 116 / 4
};

static inline LinkSettings kl40_host_settings(void) {
  /* byte offset, value */
  static const int32_t values[][2] = {
      {20, 300},   {24, 2000},  {28, 3000},   {32, 10000},  {36, 0},     {40, 1},
      {44, 3},     {48, 3},     {52, 5},      {56, 3},      {60, 1000},  {64, 5},
      {68, 10},    {72, 20000}, {76, 1000},   {80, 500},    {84, 0},     {88, 30000},
      {92, 30000}, {96, 10000}, {100, 10},    {104, 10000}, {108, 300},  {112, 5},
      {116, 5},    {120, 80000}, {124, 90000}, {128, 300}};
  LinkSettings s;
  size_t i;
  memset(&s, 0, sizeof s);
  s.slot[0] = (int32_t)sizeof s;
  for (i = 0; i < sizeof values / sizeof values[0]; ++i) s.slot[values[i][0] / 4] = values[i][1];
  return s;
}

#endif
