from vantomir.distance.Levenshtein import *  # noqa: F401,F403
