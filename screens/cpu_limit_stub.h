// Stand-in for the CPU-limit test and prompt until the screens land. Delete with it.
#pragma once

bool cpu_limit_due();              // system CPU load high twice in a row: never here
bool cpu_limit_prompt_showing();   // the prompt is up: never here
void cpu_limit_prompt_raise();     // show the prompt (selection reset when it was hidden)
