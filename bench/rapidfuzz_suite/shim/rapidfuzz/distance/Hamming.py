from vantomir.distance.Hamming import *  # noqa: F401,F403
