#include "shell/startup.h"

int main(int argc, char** argv) {
  return zaltrin::shell::run_app(argc, argv);
}
