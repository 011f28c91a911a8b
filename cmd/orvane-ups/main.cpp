#include "cmd/orvane-ups/commands.h"

int main(int argc, char** argv) { return orvane::cmd::Main(argc, argv); }
