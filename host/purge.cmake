# Host modules called by the purges.
