"""Privacy risk assessment on generated visits: how easily could someone who
knows a few of a user's places, or the order they were visited in, or the
user's two most visited places, pick that user out of the data set?

Generates a few hundred users who each split their time between a home, a
workplace and some places of a shared neighbourhood, runs three attack kinds
with `privacy_assess_risk`, prints the risk distribution and the riskiest
users, then maps which of one user's places give them away."""
import numpy as np
import pyarrow as pa

from trekora import _core


def generated_visits(n_users=300, seed=3):
    """Visits of users grouped by user: latitudes, longitudes and user ends."""
    rng = np.random.default_rng(seed)
    # Places on a grid about 500 m apart: homes in a 10 x 10 district, a
    # dozen workplaces, errands in a 3 x 3 centre shared by everybody.
    grid = 45.45 + 0.005 * np.arange(10), 9.15 + 0.007 * np.arange(10)
    workplaces = rng.integers(0, 10, size=(12, 2))
    lat, lng, ends = [], [], []
    for _ in range(n_users):
        home, work = rng.integers(0, 10, size=2), workplaces[rng.integers(12)]
        places = [home, work] + [rng.integers(4, 7, size=2) for _ in range(rng.integers(1, 4))]
        visits = rng.choice(len(places), size=rng.integers(5, 25))
        visits[:3] = 0  # everybody is at home often
        for v in visits:
            lat.append(grid[0][places[v][0]])
            lng.append(grid[1][places[v][1]])
        ends.append(len(lat))
    return pa.array(lat), pa.array(lng), pa.array(ends, pa.uint64())


def main():
    lat, lng, ends = generated_visits()
    n_users = len(ends)
    everybody = pa.array(np.arange(n_users, dtype=np.uint64))
    print(f"{n_users} users, {len(lat)} visits")
    for attack, knowledge in [("location", 2), ("sequence", 3), ("home_work", 1)]:
        result = _core.privacy_assess_risk(lat, lng, ends, everybody, attack, knowledge, h3_resolution=9)
        risks = result.risks.to_numpy()
        users = result.user_indices.to_numpy()
        certain = int(np.sum(risks == 1.0))
        print(f"\n{attack} attack, {knowledge} known element(s): mean risk {risks.mean():.3f}, "
              f"{certain} of {n_users} users re-identified for certain")
        order = np.lexsort((users, -risks))
        print("  riskiest users:", ", ".join(f"user {users[i]} ({risks[i]:.2f})" for i in order[:5]))
        print("  best hidden:   ", ", ".join(f"user {users[i]} ({risks[i]:.2f})" for i in order[::-1][:5]))

    # Which places betray user 0? Every instance that someone agrees with,
    # with its cell centre and probability.
    forced = _core.privacy_assess_risk(lat, lng, ends, pa.array([0], pa.uint64()), "location", 1,
                                       force_instances=True, h3_resolution=9)
    print("\nuser 0, one known place at a time:")
    seen = set()
    for la, ln, p in zip(forced.force_lats.to_pylist(), forced.force_lngs.to_pylist(), forced.probs.to_pylist()):
        if (la, ln) not in seen:
            seen.add((la, ln))
            print(f"  place ({la:.4f}, {ln:.4f}): re-identifies with probability {p:.3f}")


if __name__ == "__main__":
    main()
