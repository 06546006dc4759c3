"""Prints the folder, relative to the prefix given as the argument, where the
running interpreter finds packages installed under that prefix."""
import os
import sys
import sysconfig

prefix = os.path.abspath(sys.argv[1])
site = sysconfig.get_path("platlib", "posix_prefix", vars={"platbase": prefix, "base": prefix})
candidates = [site.replace("site-packages", "dist-packages"), site]
chosen = next((c for c in candidates if c in sys.path), site)
print(os.path.relpath(chosen, prefix))
