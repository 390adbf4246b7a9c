#include "app/modes.h"

int main(int argc, char** argv) {
  return monitor::runMonitor(argc, argv);
}
