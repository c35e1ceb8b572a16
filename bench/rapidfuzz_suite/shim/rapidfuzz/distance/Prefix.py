from vantomir.distance.Prefix import *  # noqa: F401,F403
