# Test-infrastructure name only: report that no AVX2 backend module exists.
AVX2 = 1


def supports(feature):
    return False
