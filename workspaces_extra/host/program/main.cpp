/*
 * Hands the command line to HostMain and returns its exit code.
 */
#include "workspaces_extra/host/WorkspaceHost.h"

int main(int argc, char** argv) { return WorkspaceHost::HostMain(argc, argv); }
