# Host modules called by the posting run.
