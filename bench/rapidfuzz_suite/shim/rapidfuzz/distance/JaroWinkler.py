from vantomir.distance.JaroWinkler import *  # noqa: F401,F403
