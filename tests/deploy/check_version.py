#!/usr/bin/python3
"""The version is set once, in CMakeLists.txt; everything that names it must
agree: the Kubernetes image tag, the API document's info.version and the
newest entry of CHANGELOG.md.

usage: check_version.py CMakeLists.txt CHANGELOG.md openapi.yaml k8s-dir

Prints one line per disagreement and exits 1 when there is any.
"""
import pathlib
import re
import sys

import yaml


def project_version(cmake_text):
    m = re.search(r"^project\(tarnwel_engine VERSION (\d+\.\d+\.\d+)\b", cmake_text, re.M)
    return m.group(1) if m else None


def changelog_version(text):
    m = re.search(r"^## \[?(\d+\.\d+\.\d+)\]?", text, re.M)
    return m.group(1) if m else None


def image_tags(k8s_dir):
    for path in sorted(pathlib.Path(k8s_dir).glob("*.yaml")):
        for doc in yaml.safe_load_all(path.read_text()):
            if not doc or doc.get("kind") != "Deployment":
                continue
            for c in doc["spec"]["template"]["spec"]["containers"]:
                image = c.get("image", "")
                if image.split("/")[-1].startswith("tarnwel-engine"):
                    yield path.name, image


def main(cmake, changelog, openapi, k8s_dir):
    problems = []
    version = project_version(pathlib.Path(cmake).read_text())
    if version is None:
        print(f"{cmake}: no project(tarnwel_engine VERSION x.y.z)")
        return 1
    logged = changelog_version(pathlib.Path(changelog).read_text())
    if logged != version:
        problems.append(f"{changelog}: newest entry is {logged}, the project is {version}")
    api = yaml.safe_load(pathlib.Path(openapi).read_text())["info"]["version"]
    if str(api) != version:
        problems.append(f"{openapi}: info.version is {api}, the project is {version}")
    tags = list(image_tags(k8s_dir))
    if not tags:
        problems.append(f"{k8s_dir}: no Deployment runs a tarnwel-engine image")
    for name, image in tags:
        tag = image.rpartition(":")[2] if ":" in image else "(none)"
        if tag != version:
            problems.append(f"{name}: image {image} is not tagged {version}")
    for p in problems:
        print(p)
    print(f"version {version}: {len(problems)} disagreements")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
