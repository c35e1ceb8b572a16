from vantomir.distance.DamerauLevenshtein import *  # noqa: F401,F403
