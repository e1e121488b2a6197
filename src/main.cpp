#include "lib/lib.h"

int main() { tarnix::lib::run(); }
