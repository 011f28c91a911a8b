// Empty: the target only carries the shared precompiled header.
